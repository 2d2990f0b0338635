# How find_package(Boost) looks, for the library's build and for hosts of the installed package alike: through
# Boost's own CMake package, which Debian installs with its headers, or, where Boost_NO_BOOST_CMAKE is set (headers
# of a Boost that is not installed, named by Boost_INCLUDE_DIR, as scripts/fetch-boost makes them), through CMake's
# FindBoost module. CMake 3.30 and later warn at every find_package(Boost) that leaves this policy unset.
# Include this file with NO_POLICY_SCOPE, so that the policy holds for the includer.
if(POLICY CMP0167)
    if(Boost_NO_BOOST_CMAKE)
        cmake_policy(SET CMP0167 OLD)
    else()
        cmake_policy(SET CMP0167 NEW)
    endif()
endif()
