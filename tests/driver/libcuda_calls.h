// The fork test binary's own dlopen and dlclose, which note when the watching thread first opened libcuda and last
// closed a library. The CUDA binding makes both calls while it holds its load lock, so a fork made between them
// certainly found the lock held.
#pragma once

#include <chrono>
#include <optional>

namespace tav::test::driver {

struct LibcudaCalls {
    std::optional<std::chrono::steady_clock::time_point> firstOpen;
    // When that dlopen returned, libcuda's constructors run.
    std::optional<std::chrono::steady_clock::time_point> firstOpenReturned;
    std::optional<std::chrono::steady_clock::time_point> lastClose;
};

// Starts noting the calling thread's calls, forgetting those noted before.
void watchLibcudaCalls();
// What was noted on the calling thread since it started watching.
LibcudaCalls libcudaCalls();

}  // namespace tav::test::driver
