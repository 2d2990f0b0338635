# nv-codec-headers whose encoder structures have API 8.1's revisions, as the interface target tav_ffnvcodec.
#
# The encoder binding writes API 8.1 structures. nv-codec-headers up to 11.x declare them with 8.1's revisions;
# 12.x (Debian 13 and later) declare other revisions and sizes of NV_ENC_CONFIG, NV_ENC_INITIALIZE_PARAMS,
# NV_ENC_PIC_PARAMS, NV_ENC_LOCK_BITSTREAM and NV_ENC_REGISTER_RESOURCE. Where the system's are too new, the build
# uses Debian 12's, fetched by scripts/fetch-nvcodec-headers, and the installed package hands hosts those same
# headers (see the top-level CMakeLists.txt).
set(TAV_NVIDIA_FFNVCODEC_INCLUDE_DIR "" CACHE PATH
    "Directory that holds ffnvcodec/nvEncodeAPI.h of nv-codec-headers 11.x or older (default: the system's)")

if(TAV_NVIDIA_FFNVCODEC_INCLUDE_DIR)
    set(tav_ffnvcodec_dir ${TAV_NVIDIA_FFNVCODEC_INCLUDE_DIR})
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAV_SYSTEM_FFNVCODEC QUIET ffnvcodec)
    if(NOT TAV_SYSTEM_FFNVCODEC_FOUND)
        message(FATAL_ERROR "nv-codec-headers not found: install libffmpeg-nvenc-dev (scripts/install-deps), or "
            "run scripts/fetch-nvcodec-headers DIR and configure with -DTAV_NVIDIA_FFNVCODEC_INCLUDE_DIR=DIR/include")
    endif()
    pkg_get_variable(tav_ffnvcodec_dir ffnvcodec includedir)
endif()

set(tav_ffnvcodec_header ${tav_ffnvcodec_dir}/ffnvcodec/nvEncodeAPI.h)
if(NOT EXISTS ${tav_ffnvcodec_header})
    message(FATAL_ERROR "${tav_ffnvcodec_header} does not exist")
endif()
file(STRINGS ${tav_ffnvcodec_header} tav_ffnvcodec_api REGEX "^#define NVENCAPI_(MAJOR|MINOR)_VERSION ")
string(REGEX REPLACE ".*MAJOR_VERSION ([0-9]+).*" "\\1" tav_ffnvcodec_major "${tav_ffnvcodec_api}")
string(REGEX REPLACE ".*MINOR_VERSION ([0-9]+).*" "\\1" tav_ffnvcodec_minor "${tav_ffnvcodec_api}")
if(tav_ffnvcodec_major GREATER 11)
    message(FATAL_ERROR "The nv-codec-headers in ${tav_ffnvcodec_dir} are for encoder API "
        "${tav_ffnvcodec_major}.${tav_ffnvcodec_minor}, whose NV_ENC_CONFIG, NV_ENC_INITIALIZE_PARAMS, "
        "NV_ENC_PIC_PARAMS, NV_ENC_LOCK_BITSTREAM and NV_ENC_REGISTER_RESOURCE differ from API 8.1's, which the "
        "encoder binding speaks. Fetch Debian 12's (11.1) with\n"
        "  scripts/fetch-nvcodec-headers build/nvcodec-headers\n"
        "and configure with -DTAV_NVIDIA_FFNVCODEC_INCLUDE_DIR=<source directory>/build/nvcodec-headers/include "
        "(scripts/test, scripts/probe and scripts/bench do both themselves).")
endif()
message(STATUS "nv-codec-headers: encoder API ${tav_ffnvcodec_major}.${tav_ffnvcodec_minor} in ${tav_ffnvcodec_dir}")

add_library(tav_ffnvcodec INTERFACE)
# System headers, as the pkg-config target's were: their warnings are not this project's.
target_include_directories(tav_ffnvcodec SYSTEM INTERFACE $<BUILD_INTERFACE:${tav_ffnvcodec_dir}>)
