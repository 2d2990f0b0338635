// A long-running host on a machine with NVIDIA's driver but no GPU: it calls CUDA again and again, and many of its
// threads make their first call at once. Nothing may pile up or crash: no thread of the driver's left running, no
// descriptors or mappings beyond those the driver itself keeps for each cuInit, a bounded heap; and threads that
// wait for a failing load get its outcome instead of each loading again in turn. Run with libcuda not held open, as
// a host would.
#include "branches.h"
#include "process_resources.h"
#include "support.h"

#include <tav/nvidia/cuda>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tav::test::driver {
namespace {

using tav::nvidia::Cuda;
using tav::nvidia::Result;
using Clock = std::chrono::steady_clock;

Result failedCall()
{
    int count = 0;
    return Cuda::instance().deviceGetCount(&count);
}

struct Resources {
    std::size_t threads;
    std::size_t descriptors;
    std::size_t mappings;
    std::size_t libcudaMappings;
    std::size_t heap;
};

Resources resources()
{
    // The heap first: reading the others allocates.
    const std::size_t heap = heapInUse();
    return {threadCount(), openDescriptors(), allMappings(), libraryMappings("libcuda.so." + release()), heap};
}

// The first calls pay for what a process sets up once: the loader's and the driver's own state, function-local
// statics, malloc's arenas.
constexpr int warmUpCalls = 3;
constexpr int measuredCalls = 200;
// What the heap may grow by per failed call: the driver's own allocations of each cuInit that only its data points
// to, some 800 bytes on these branches (470 grew by 66 KB per call, and 555 by 2.6 KB, while the binding unmapped
// libcuda after every failure).
constexpr std::size_t heapPerCall = 1536;
// Mappings that the allocator may add over many calls as the heap grows (AddressSanitizer's added ten in one run),
// none of them per call (555 added two per call while the binding unmapped libcuda after every failure).
constexpr std::size_t mappingsSlack = 32;

TEST(CudaService, FailedCallsLeaveNoThreadsMappingsOrDescriptorsBehind)
{
    for (int i = 0; i < warmUpCalls; ++i) {
        ASSERT_EQ(messageOf(failedCall()), branch().initMessage);
    }
    const Resources before = resources();
    for (int i = 0; i < measuredCalls; ++i) {
        const Result result = failedCall();
        ASSERT_EQ(messageOf(result), branch().initMessage) << "call " << i;
    }
    // A thread that a failed cuInit starts ends on its own, shortly after.
    for (auto deadline = Clock::now() + std::chrono::seconds(2);
         threadCount() > before.threads && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Resources after = resources();

    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors + measuredCalls * branch().descriptorsPerInit)
        << before.descriptors << " descriptors before";
    EXPECT_LE(after.mappings, before.mappings + mappingsSlack) << before.mappings << " mappings before";
    // libcuda stays mapped, once, from the first cuInit on.
    EXPECT_NE(after.libcudaMappings, 0u);
    EXPECT_EQ(after.libcudaMappings, before.libcudaMappings);
    EXPECT_LE(after.heap, before.heap + measuredCalls * heapPerCall)
        << (static_cast<double>(after.heap) - static_cast<double>(before.heap)) / measuredCalls
        << " bytes per call";
}

// How long threadCount threads, started together, take to run call once each.
template <class Call>
Clock::duration onThreadsAtOnce(int threadCount, const Call& call)
{
    std::atomic<int> arriving{threadCount};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            --arriving;
            while (arriving.load() > 0) {
                std::this_thread::yield();
            }
            call(i);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return Clock::now() - start;
}

// Thirty-two threads make their first call at once while the driver's cuInit fails: one load's outcome reaches the
// threads that waited for it, so that all of them are done in about the time of a load or two, and of making their
// own errors, rather than of one load per thread.
TEST(CudaService, ThreadsThatWaitForAFailingLoadGetItsOutcome)
{
    constexpr int threadCount = 32;
    // Half a load per thread, where each thread loading in turn took more than one: on a loaded machine some threads
    // start after the first load has returned and load again, as every call that begins after a failed load does
    // (measured under AddressSanitizer while builds ran: six loads' time for 32 threads).
    constexpr int loadsAllowed = threadCount / 2;
    // The first load maps libcuda, which the later ones find mapped; the one measured is the median of three.
    ASSERT_EQ(messageOf(failedCall()), branch().initMessage);
    std::vector<Clock::duration> single;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(messageOf(failedCall()), branch().initMessage);
        single.push_back(Clock::now() - start);
    }
    std::sort(single.begin(), single.end());
    const Clock::duration oneLoad = single[1];
    // Every thread makes an error of its own, with its own stack trace: what that alone takes on as many threads,
    // which under the sanitizers is a good part of a load each.
    const auto status = static_cast<CUresult>(branch().initStatus);
    const Clock::duration errorsAlone = onThreadsAtOnce(threadCount, [status](int) {
        static_cast<void>(Cuda::instance().wrapResult(status, "service_test.cpp", 1));
    });

    std::vector<std::optional<Result>> results(threadCount);
    const Clock::duration all = onThreadsAtOnce(threadCount, [&](int i) { results[i].emplace(failedCall()); });

    for (const std::optional<Result>& result : results) {
        EXPECT_EQ(messageOf(*result), branch().initMessage);
    }
    const auto milliseconds = [](Clock::duration duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    };
    EXPECT_LT(milliseconds(all), loadsAllowed * milliseconds(oneLoad) + 2 * milliseconds(errorsAlone))
        << "milliseconds for " << threadCount << " threads, for one load, and for " << threadCount
        << " threads' errors alone: " << milliseconds(all) << ", " << milliseconds(oneLoad) << ", "
        << milliseconds(errorsAlone);
}

}  // namespace
}  // namespace tav::test::driver
