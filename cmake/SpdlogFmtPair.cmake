# spdlog's shared library and the fmt headers must be the pair that built it: with another fmt (a newer one from
# experimental, say) everything compiles, and linking then misses spdlog's out-of-line members, such as the
# constructor of spdlog::details::log_msg that every record of the library calls. Checked once per pair of versions
# by linking one such record.
set(tav_spdlog_fmt_pair "spdlog ${spdlog_VERSION} with fmt ${fmt_VERSION}")
if(NOT TAV_NVIDIA_SPDLOG_FMT_CHECKED STREQUAL tav_spdlog_fmt_pair)
    set(tav_probe ${CMAKE_BINARY_DIR}/CMakeFiles/tav_spdlog_fmt_pair.cpp)
    file(WRITE ${tav_probe} [=[
#include <spdlog/spdlog.h>
int main()
{
    spdlog::default_logger_raw()->log(spdlog::source_loc{"file", 1, "function"}, spdlog::level::debug, "{}", "text");
}
]=])
    try_compile(tav_spdlog_links ${CMAKE_BINARY_DIR}/CMakeFiles/tav_spdlog_fmt_pair ${tav_probe}
        LINK_LIBRARIES spdlog::spdlog CXX_STANDARD 17 OUTPUT_VARIABLE tav_spdlog_output)
    if(NOT tav_spdlog_links)
        message(FATAL_ERROR "A program that writes an spdlog record does not link against ${tav_spdlog_fmt_pair}: "
            "spdlog's library was built with another fmt than the headers found here (${fmt_DIR}). Use the libfmt-dev "
            "of the release whose libspdlog-dev this is (scripts/install-deps installs the pair).\n${tav_spdlog_output}")
    endif()
    set(TAV_NVIDIA_SPDLOG_FMT_CHECKED ${tav_spdlog_fmt_pair} CACHE INTERNAL "The spdlog and fmt pair that links")
endif()
