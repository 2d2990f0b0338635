#include "libcuda_calls.h"

#include <dlfcn.h>

#include <cstring>

namespace tav::test::driver {
namespace {

using Clock = std::chrono::steady_clock;

// The loader's own function, found by version so that looking it up does not come back here.
template <class Function>
Function real(const char* name)
{
    for (const char* version : {"GLIBC_2.34", "GLIBC_2.2.5"}) {
        if (void* found = dlvsym(RTLD_NEXT, name, version)) {
            return reinterpret_cast<Function>(found);
        }
    }
    return nullptr;
}

// Each thread notes its own calls, so that the thread that loads reads them without a lock.
thread_local bool watching = false;
thread_local LibcudaCalls noted;

}  // namespace

void watchLibcudaCalls()
{
    noted = {};
    watching = true;
}

LibcudaCalls libcudaCalls() { return noted; }

}  // namespace tav::test::driver

using tav::test::driver::noted;
using tav::test::driver::watching;

extern "C" {

void* dlopen(const char* file, int mode)
{
    static const auto open = tav::test::driver::real<void* (*)(const char*, int)>("dlopen");
    if (!watching || noted.firstOpen || file == nullptr || std::strncmp(file, "libcuda", 7) != 0) {
        return open(file, mode);
    }
    noted.firstOpen = std::chrono::steady_clock::now();
    void* const opened = open(file, mode);
    noted.firstOpenReturned = std::chrono::steady_clock::now();
    return opened;
}

int dlclose(void* handle)
{
    static const auto close = tav::test::driver::real<int (*)(void*)>("dlclose");
    if (watching) {
        noted.lastClose = std::chrono::steady_clock::now();
    }
    return close(handle);
}
}
