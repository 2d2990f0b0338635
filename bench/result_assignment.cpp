// Results in a loop: the heap that each way of replacing or dropping a failed result leaves behind, per call. Boost's
// erased status code moves into an existing one by a defaulted assignment that drops the old error's heap copy
// without destroying it; the other ways destroy it. The errors are the library's own: a CUDA call on a machine
// without libcuda (run it where the loader finds none), with its stack trace at this program's depth.
//
//   GLIBC_TUNABLES=glibc.malloc.tcache_count=0 tav_bench_result_assignment [CALLS]
#include <tav/nvidia/cuda>
#include <tav/nvidia/nvfbc>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <boost/version.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

using tav::nvidia::Result;
using ErasedError = tav::base::outcome::erased_error;

Result failedCall()
{
    int count = 0;
    return tav::nvidia::Cuda::instance().deviceGetCount(&count);
}

tav::nvidia::CaptureResult failedCapture()
{
    return tav::nvidia::NvFBC::instance().wrapStatus(0, NVFBC_ERR_INVALID_HANDLE, "src/nvfbc", 1);
}

std::size_t heapInUse()
{
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

struct Pattern {
    const char* name;
    // Makes calls failed calls and handles their results the pattern's way.
    std::function<void(int calls)> run;
};

const Pattern patterns[] = {
    {"r = op(); over a failed Result (error over error)",
     [](int calls) {
         Result r = failedCall();
         for (int i = 1; i < calls; ++i) {
             r = failedCall();
         }
     }},
    {"r = success(); over a failed Result (success over error)",
     [](int calls) {
         Result r = BOOST_OUTCOME_V2_NAMESPACE::success();
         for (int i = 0; i < calls; ++i) {
             r = failedCall();
             r = BOOST_OUTCOME_V2_NAMESPACE::success();
         }
     }},
    {"r = op(); over a successful Result (error over success)",
     [](int calls) {
         for (int i = 0; i < calls; ++i) {
             Result r = BOOST_OUTCOME_V2_NAMESPACE::success();
             r = failedCall();
         }
     }},
    {"error = std::move(other error) (the erased error itself)",
     [](int calls) {
         ErasedError kept = failedCall().assume_error();
         for (int i = 1; i < calls; ++i) {
             kept = failedCall().assume_error();
         }
     }},
    {"r.assume_error().clear()",
     [](int calls) {
         for (int i = 0; i < calls; ++i) {
             Result r = failedCall();
             r.assume_error().clear();
         }
     }},
    {"a fresh Result per call",
     [](int calls) {
         for (int i = 0; i < calls; ++i) {
             const Result r = failedCall();
         }
     }},
    {"if (auto r = op(); !r)",
     [](int calls) {
         int failures = 0;
         for (int i = 0; i < calls; ++i) {
             if (auto r = failedCall(); !r) {
                 ++failures;
             }
         }
     }},
    {"std::optional<Result>::emplace",
     [](int calls) {
         std::optional<Result> r;
         for (int i = 0; i < calls; ++i) {
             r.emplace(failedCall());
         }
     }},
    {"moved out, then r = op();",
     [](int calls) {
         Result r = failedCall();
         for (int i = 1; i < calls; ++i) {
             { const Result dropped = std::move(r); }
             r = failedCall();
         }
     }},
    {"std::swap with a fresh Result",
     [](int calls) {
         Result r = failedCall();
         for (int i = 1; i < calls; ++i) {
             Result fresh = failedCall();
             std::swap(r, fresh);
         }
     }},
    {"typed capture result: c = op(); over a failed one",
     [](int calls) {
         tav::nvidia::CaptureResult c = failedCapture();
         for (int i = 1; i < calls; ++i) {
             c = failedCapture();
         }
     }},
};

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    // Records are made as always and discarded.
    auto logger = std::make_shared<spdlog::logger>("result-assignment", std::make_shared<spdlog::sinks::null_sink_mt>());
    spdlog::set_default_logger(logger);
    if (failedCall()) {
        std::puts("the CUDA call succeeded: run this where the loader finds no libcuda");
        return 1;
    }
    std::printf("Boost %d.%d, %d failed calls per pattern\n", BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000,
                calls);
    for (const Pattern& pattern : patterns) {
        // The first calls set up what a process sets up once.
        pattern.run(16);
        const std::size_t before = heapInUse();
        pattern.run(calls);
        const std::size_t after = heapInUse();
        std::printf("%-60s %+8.1f bytes per call\n", pattern.name,
                    (static_cast<double>(after) - static_cast<double>(before)) / calls);
    }
    return 0;
}
