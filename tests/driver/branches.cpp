#include "branches.h"

#include "support.h"

#include <gnu/libc-version.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tav::test::driver {
namespace {

constexpr char noDevice[] = "CUDA failed: no CUDA-capable device is detected";
constexpr int cudaUnknown = 999;
constexpr int apiVersionMismatch = 1;
constexpr int invalidVersion = 15;
constexpr int xError = 10;
constexpr char noDisplay[] = "NvFBC failed: X error - Unable to open display";
// A status newer than API 1.6, which the binding's table does not name.
constexpr int newerStatus = 17;
constexpr char noVulkan[] =
    "NvFBC failed: Unknown - Unable to load Vulkan loader 'libvulkan.so.1' and ICD 'libGLX_nvidia.so.0'";
// With a Vulkan loader but without NVIDIA's Vulkan driver: VK_ERROR_INCOMPATIBLE_DRIVER.
constexpr char noVulkanDriver[] = "NvFBC failed: Unknown - vkCreateInstance failed: -9";

// The fields in the order of Branch: number; cuInit(0)'s status and message, whether libcuda needs an executable
// stack, whether cuInit keeps libcuda open, the descriptors that cuInit keeps; what the decoder lacks; the encoder's
// status at 8.1, what it lacks, its highest API; capture's instance status at 1.6, createHandle's status and message
// without and with Vulkan.
const Branch branches[] = {
    {340, cudaNoDevice, noDevice, true, false, 0, "cuvidGetDecodeStatus",
     invalidVersion, "NvEncodeAPIGetMaxSupportedVersion", 0, 0, apiVersionMismatch, 0, nullptr, nullptr},
    {390, cudaUnknown, "CUDA failed: unknown error", false, false, 0, "cuvidGetDecodeStatus",
     0, nullptr, 8, 1, apiVersionMismatch, 0, nullptr, nullptr},
    {418, cudaNoDevice, noDevice, false, false, 0, nullptr, 0, nullptr,  9, 0, 0, xError, noDisplay, noDisplay},
    {470, cudaNoDevice, noDevice, false, false, 0, nullptr, 0, nullptr, 11, 1, 0, xError, noDisplay, noDisplay},
    {525, cudaNoDevice, noDevice, false, false, 0, nullptr, 0, nullptr, 12, 0, 0, newerStatus, noVulkan, noVulkanDriver},
    {535, cudaNoDevice, noDevice, false, false, 0, nullptr, 0, nullptr, 12, 1, 0, newerStatus, noVulkan, noVulkanDriver},
    {550, cudaNoDevice, noDevice, false, true,  4, nullptr, 0, nullptr, 12, 2, 0, newerStatus, noVulkan, noVulkanDriver},
    {555, cudaNoDevice, noDevice, false, false, 4, nullptr, 0, nullptr, 12, 2, 0, xError, noDisplay, noDisplay},
};

}  // namespace

const Branch& branch()
{
    const char* named = std::getenv("TAV_DRIVER_BRANCH");
    const int number = named != nullptr ? std::atoi(named) : 0;
    for (const Branch& row : branches) {
        if (row.number == number) {
            return row;
        }
    }
    // GoogleTest reports the exception as the case's failure.
    throw std::runtime_error("no expected outcomes for driver branch '" + std::string(named != nullptr ? named : "") +
                             "'");
}

bool withVulkan()
{
    const char* named = std::getenv("TAV_DRIVER_VULKAN");
    return named != nullptr && std::string(named) == "with";
}

bool loaderRefusesLibcuda()
{
    int major = 0;
    int minor = 0;
    std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor);
    const bool glibcRefuses = major > 2 || (major == 2 && minor >= 41);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool allowed = tunables != nullptr && std::strstr(tunables, "glibc.rtld.execstack=2") != nullptr;
    return branch().libcudaNeedsExecutableStack && glibcRefuses && !allowed;
}

std::string release()
{
    const char* named = std::getenv("TAV_DRIVER_RELEASE");
    return named != nullptr ? named : "";
}

}  // namespace tav::test::driver
