// Loading and unloading against the complete stand-in driver.
#include "cuda_test_support.h"

#include "alloc_failure.h"
#include "log_capture.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tav::test::cuda {
namespace {

using CudaLoader = CudaFixture;

// Collects the first argument of every recorded cuInit call in call order, so a load with flags 7
// followed by a reload gives {7, 0}.
std::vector<std::uint64_t> initFlags()
{
    std::vector<std::uint64_t> flags;
    for (const Call& call : calls(Entry::cuInit)) {
        flags.push_back(call.arguments.at(0));
    }
    return flags;
}

TEST_F(CudaLoader, LoadsOnceWithTheFirstFlagsAndWritesNoRecord)
{
    LogCapture capture;
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    ASSERT_FALSE(cuda().loadLib(5).has_error());

    // Only the first load reaches cuInit; loadLib(5) on a loaded binding initialises nothing, so
    // its flags are never seen.
    EXPECT_EQ(initFlags(), std::vector<std::uint64_t>{0});
    const auto opens = dl::cudaOpens();
    // Each load opens libcuda.so twice: once to use it, then once more with pinMode after cuInit
    // has run.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].file, "libcuda.so");
    EXPECT_EQ(opens[0].mode, RTLD_NOW);
    EXPECT_EQ(opens[1].file, "libcuda.so");
    EXPECT_EQ(opens[1].mode, pinMode);
    // Every name in entryNames is looked up, in that order, and nothing else.
    std::vector<std::string> expected(std::begin(entryNames), std::end(entryNames));
    EXPECT_EQ(dl::lookups(), expected);
    // A successful load writes no log record.
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(CudaLoader, UnloadThenAnyOperationLoadsAgainWithFlagsZero)
{
    ASSERT_FALSE(cuda().loadLib(7).has_error());
    ASSERT_FALSE(cuda().unloadLib().has_error());
    EXPECT_EQ(dl::closeCount(), 1);
    // Closed by the binding, and still mapped: cuInit has run in it.
    EXPECT_TRUE(standInMapped());

    CUdevice device = -1;
    ASSERT_FALSE(cuda().deviceGet(&device, 3).has_error());
    // Two more opens, the open and the pin, show that the operation loaded again; flags {7, 0}
    // show that the reload passed 0 rather than the earlier 7.
    EXPECT_EQ(dl::cudaOpens().size(), 4u);
    EXPECT_EQ(initFlags(), (std::vector<std::uint64_t>{7, 0}));
    const auto recorded = calls();
    // Only the two cuInit calls and cuDeviceGet are recorded, so recorded[0] is the first load's
    // cuInit.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[1].entry, Entry::cuInit);
    EXPECT_EQ(recorded[2].entry, Entry::cuDeviceGet);
    EXPECT_EQ(recorded[2].arguments, (std::vector<std::uint64_t>{bits(&device), 3}));
}

TEST_F(CudaLoader, UnloadOfAnUnloadedBindingClosesNothing)
{
    // Both calls succeed on a binding that was never loaded.
    EXPECT_FALSE(cuda().unloadLib().has_error());
    EXPECT_FALSE(cuda().unloadLib().has_error());
    EXPECT_EQ(dl::closeCount(), 0);
}

TEST_F(CudaLoader, FailingInitReturnsTheCudaErrorClosesAndClearsTheTable)
{
    setStatus(Entry::cuInit, 3);
    setErrorText(TextMode::text, "initialization error");
    LogCapture capture;
    int count = -42;

    const Result result = cuda().deviceGetCount(&count);

    const auto* value = valueOf<cuda_error_domain>(result);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->status, 3);
    EXPECT_EQ(text(result.error().message()), "CUDA failed: initialization error");
    EXPECT_EQ(text(result.error().domain().name()), "cuda error domain");
    EXPECT_TRUE(startsWith(text(value->origin), originPrefix(87)));
    const auto records = capture.records();
    // The only record is the debug record written when the error was created.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::debug);
    EXPECT_EQ(records[0].text,
              creationRecord("cuda error domain", "CUDA failed: initialization error", text(value->origin)));
    // The failed load stops the operation: count keeps its sentinel and cuDeviceGetCount is never
    // called.
    EXPECT_EQ(count, -42);
    EXPECT_TRUE(calls(Entry::cuDeviceGetCount).empty());
    // The binding closed its handle; the driver stays mapped, since cuInit has run in it.
    EXPECT_EQ(dl::closeCount(), 1);
    EXPECT_TRUE(standInMapped());
    const auto opens = dl::cudaOpens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].mode, pinMode);

    // The table is gone with the library: no text can be fetched any more.
    const std::size_t textCalls = calls(Entry::cuGetErrorString).size();
    // With the table cleared, the message falls back to the numeric code and cuGetErrorString gets
    // no further call.
    const Result later = cuda().wrapResult(static_cast<CUresult>(3), "src/cuvid", 9);
    EXPECT_EQ(text(later.error().message()), "CUDA failed: code 3");
    EXPECT_EQ(calls(Entry::cuGetErrorString).size(), textCalls);

    // Nothing is remembered: the next operation opens and initialises again, in the driver that stayed mapped.
    const Result again = cuda().deviceGetCount(&count);
    EXPECT_TRUE(startsWith(text(valueOf<cuda_error_domain>(again)->origin), originPrefix(87)));
    // Opens reach 4 and closes 2: the failed load was redone in full, each time with flags 0.
    EXPECT_EQ(dl::cudaOpens().size(), 4u);
    EXPECT_EQ(dl::closeCount(), 2);
    EXPECT_TRUE(standInMapped());
    EXPECT_EQ(initFlags(), (std::vector<std::uint64_t>{0, 0}));
}

TEST_F(CudaLoader, FailingCloseReturnsTheLoaderErrorAndForgetsTheLibrary)
{
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    // The braces and %s are passed through verbatim, so neither the message nor the record may
    // treat the loader's text as a format.
    dl::failNextClose("stand-in: close refused {} %s");
    LogCapture capture;

    const Result result = cuda().unloadLib();

    const auto* value = valueOf<dl_error_domain>(result);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(text(result.error().message()), "dlclose() failed: stand-in: close refused {} %s");
    EXPECT_STREQ(value->libraryName, "libcuda.so");
    EXPECT_STREQ(value->functionName, "dlclose");
    EXPECT_EQ(value->symbolName, nullptr);
    EXPECT_TRUE(startsWith(text(value->origin), originPrefix(100)));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, creationRecord("dl error domain", "dlclose() failed: stand-in: close refused {} %s",
                                              text(value->origin)));

    // Unloaded all the same.
    EXPECT_FALSE(cuda().unloadLib().has_error());
    // The first close failed and the second call closed nothing, so closeCount stays at 1: the
    // handle was forgotten, not kept for a retry.
    EXPECT_EQ(dl::closeCount(), 1);
    int count = 0;
    EXPECT_FALSE(cuda().deviceGetCount(&count).has_error());
    // The next operation opens afresh, giving four opens in all.
    EXPECT_EQ(dl::cudaOpens().size(), 4u);
}

TEST_F(CudaLoader, UnloadClearsTheTableSoConversionsNeverReachTheClosedLibrary)
{
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    ASSERT_FALSE(cuda().unloadLib().has_error());
    LogCapture capture;

    const Result result = cuda().wrapResult(static_cast<CUresult>(700), "src/cuvid", 12);

    EXPECT_EQ(text(result.error().message()), "CUDA failed: code 700");
    EXPECT_TRUE(calls(Entry::cuGetErrorString).empty());
    // The one record is the creation record of the code-700 error.
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST_F(CudaLoader, ConcurrentFirstLoadOpensAndInitialisesOnce)
{
    constexpr int threadCount = 8;
    // A slow cuInit keeps the first load running long enough for the other threads to arrive while
    // it is in progress.
    setInitDelayMilliseconds(50);
    std::atomic<int> waiting{threadCount};
    std::vector<int> counts(threadCount, -1);
    std::vector<bool> failed(threadCount, true);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // A spin barrier: each thread waits until all have started, so the first calls
            // overlap.
            --waiting;
            while (waiting.load() > 0) {
            }
            failed[i] = cuda().deviceGetCount(&counts[i]).has_error();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(std::count(failed.begin(), failed.end(), true), 0);
    EXPECT_EQ(dl::cudaOpens().size(), 2u);
    // One open with its pin and one cuInit serve all eight threads, and every thread's own
    // cuDeviceGetCount still runs.
    EXPECT_EQ(calls(Entry::cuInit).size(), 1u);
    EXPECT_EQ(calls(Entry::cuDeviceGetCount).size(), static_cast<std::size_t>(threadCount));
}

TEST_F(CudaLoader, ConcurrentFailingFirstLoadGivesEveryCallerTheInitError)
{
    constexpr int threadCount = 4;
    setStatus(Entry::cuInit, 101);
    std::atomic<int> waiting{threadCount};
    std::vector<Result> results;
    results.reserve(threadCount);
    for (int i = 0; i < threadCount; ++i) {
        // Each slot is filled with success first, so that a thread can assign its result without
        // reallocating the vector.
        results.emplace_back(BOOST_OUTCOME_V2_NAMESPACE::success());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) {
            }
            results[i] = cuda().ctxSynchronize();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (const Result& result : results) {
        const auto* value = valueOf<cuda_error_domain>(result);
        ASSERT_NE(value, nullptr);
        // Every caller, whether it ran the load or waited for it, gets the cuInit status with the
        // same origin prefix.
        EXPECT_EQ(value->status, 101);
        EXPECT_TRUE(startsWith(text(value->origin), originPrefix(87)));
    }
    EXPECT_TRUE(calls(Entry::cuCtxSynchronize).empty());
    // Every load that ran closed its handle and left the driver mapped.
    EXPECT_EQ(dl::closeCount(), static_cast<int>(calls(Entry::cuInit).size()));
    EXPECT_TRUE(standInMapped());
}

TEST_F(CudaLoader, SuccessfulOperationAllocatesNothingAndWritesNoRecord)
{
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    LogCapture capture;
    int count = 0;
    // The results are held in locals and counting stops before any EXPECT runs, so only the two
    // calls' own allocations are counted.
    countAllocations();
    const bool failed = cuda().deviceGetCount(&count).has_error();
    const bool wrappedFailed = cuda().wrapResult(CUDA_SUCCESS, "src/cuda", 1).has_error();
    const std::size_t allocations = allocationCount();
    stopAllocationFailures();

    EXPECT_FALSE(failed);
    EXPECT_FALSE(wrappedFailed);
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace tav::test::cuda
