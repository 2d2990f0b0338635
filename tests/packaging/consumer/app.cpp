// A tiny application built against the installed library.
#include <tav/nvidia/cuda>
#include <tav/nvidia/nvenc>

#include <cstdio>

int main()
{
    // The encoder structures the host compiles: those of the nv-codec-headers that the library was built with.
    std::printf("encoder API %d.%d\n", NVENCAPI_MAJOR_VERSION, NVENCAPI_MINOR_VERSION);
    int count = 0;
    const tav::nvidia::Result result = tav::nvidia::Cuda::instance().deviceGetCount(&count);
    if (result.has_error()) {
        std::printf("no CUDA device: %s\n", result.error().message().c_str());
    } else {
        std::printf("CUDA devices: %d\n", count);
    }
    return 0;
}
