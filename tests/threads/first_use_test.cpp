// Sixteen threads make their first call of a binding at the same moment: one load happens and every thread gets its
// outcome, also when it fails, and a call made after a failed load loads again. Run under ThreadSanitizer, this also
// shows that publishing the loaded table, and the failure shared with the waiting threads, are properly ordered
// with their use.
#include "waiting_threads.h"

#include "../cuda/standin_control.h"
#include "../cuvid/standin/control.h"
#include "../nvenc/standin/control.h"
#include "../nvfbc/standin/control.h"

#include <tav/nvidia/cuda>
#include <tav/nvidia/cuvid>
#include <tav/nvidia/nvcodecheadererrordomain>
#include <tav/nvidia/nvenc>
#include <tav/nvidia/nvfbc>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <set>
#include <vector>

namespace {

using tav::nvidia::Cuda;
using tav::nvidia::CuVid;
using tav::nvidia::NvEnc;
using tav::nvidia::NvFBC;
using tav::nvidia::Result;

constexpr int threadCount = 16;

// Runs call on threadCount threads released together, and returns what each got.
template <class Call>
std::vector<Result> raceFirstCalls(Call call)
{
    std::atomic<int> waiting{threadCount};
    std::vector<std::optional<Result>> outcomes(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            tav::test::joinRace();
            --waiting;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            outcomes[i].emplace(call());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A load after the race waits for no one.
    tav::test::forgetRacingThreads();
    std::vector<Result> results;
    for (std::optional<Result>& outcome : outcomes) {
        results.push_back(std::move(*outcome));
    }
    return results;
}

void expectAllSucceeded(const std::vector<Result>& results)
{
    for (const Result& result : results) {
        EXPECT_FALSE(result.has_error()) << result.error().message().c_str();
    }
}

// Every thread got an error of one domain with one message; returns it.
std::string commonMessage(const std::vector<Result>& results)
{
    std::vector<std::string> messages;
    for (const Result& result : results) {
        if (!result.has_error()) {
            ADD_FAILURE() << "a thread succeeded";
            return {};
        }
        EXPECT_EQ(&result.error().domain(), &results.front().error().domain());
        messages.emplace_back(result.error().message().c_str());
    }
    EXPECT_EQ(std::count(messages.begin(), messages.end(), messages.front()), threadCount);
    return messages.front();
}

// With every stand-in driver offered.

TEST(FirstUse, CudaOpensAndInitialisesOnce)
{
    namespace standin = tav::test::cuda;
    // A slow cuInit keeps the other threads arriving while the load is under way.
    standin::setInitDelayMilliseconds(20);
    int counts[threadCount] = {};
    std::atomic<int> next{0};
    const std::vector<Result> results = raceFirstCalls([&] { return Cuda::instance().deviceGetCount(&counts[next++]); });

    expectAllSucceeded(results);
    EXPECT_EQ(standin::openCount(), 1);
    EXPECT_EQ(standin::calls(standin::Entry::cuInit).size(), 1u);
    EXPECT_EQ(standin::calls(standin::Entry::cuDeviceGetCount).size(), static_cast<std::size_t>(threadCount));
}

TEST(FirstUse, CuVidLoadsOnce)
{
    expectAllSucceeded(raceFirstCalls([] { return CuVid::instance().loadLib(); }));
    EXPECT_EQ(tav::test::cuvid::loads(), 1);
    EXPECT_EQ(tav::test::cuvid::unloads(), 0);
}

TEST(FirstUse, NvEncLoadsAndCreatesOneInstance)
{
    expectAllSucceeded(raceFirstCalls([] { return NvEnc::instance().loadLib(); }));
    EXPECT_EQ(tav::test::nvenc::standIn().loads, 1);
    EXPECT_EQ(tav::test::nvenc::standIn().unloads, 0);
    EXPECT_EQ(tav::test::nvenc::standIn().createInstanceCalls, 1);
}

TEST(FirstUse, NvFBCLoadsAndCreatesOneInstance)
{
    expectAllSucceeded(raceFirstCalls([] { return NvFBC::instance().loadLib(); }));
    const tav::test::nvfbc::Standin& standin = tav::test::nvfbc::standin();
    EXPECT_EQ(standin.opens, 1);
    EXPECT_EQ(standin.closes, 0);
    ASSERT_EQ(standin.calls.size(), 1u);
    EXPECT_EQ(standin.calls[0].entry, "NvFBCCreateInstance");
}

// With drivers whose load fails after the library was opened, held until every other thread waits for it: that one
// load's error reaches every thread, and the next call loads again.

// The one load's error reached every thread: each holds an error with its message and the location of the load's
// failing call, made for it with its own stack trace, and each error wrote its record.
template <class Domain>
void expectOneLoadsError(const std::vector<Result>& results, const tav::test::LogCapture& capture,
                         const std::string& message)
{
    EXPECT_EQ(commonMessage(results), message);
    std::vector<std::string> created;
    for (const tav::test::LogRecord& record : capture.records(spdlog::level::debug)) {
        if (record.text.rfind("Create error in '", 0) == 0) {
            created.push_back(record.text);
        }
    }
    ASSERT_EQ(created.size(), results.size());
    std::set<std::string> locations;
    for (const Result& result : results) {
        ASSERT_TRUE(result.has_error());
        const auto* typed = system_error2::get_if<system_error2::status_code<Domain>>(&result.error());
        ASSERT_NE(typed, nullptr);
        const std::string origin(typed->value().origin.data(), typed->value().origin.size());
        locations.insert(origin.substr(0, origin.find('\n')));
        EXPECT_TRUE(std::any_of(created.begin(), created.end(), [&origin](const std::string& record) {
            return record.size() >= origin.size() && record.compare(record.size() - origin.size(), origin.size(), origin) == 0;
        })) << origin;
    }
    EXPECT_EQ(locations.size(), 1u) << "the location of the load's failing call";
}

TEST(FirstUseFailing, CudaInitialisation)
{
    namespace standin = tav::test::cuda;
    standin::setStatus(standin::Entry::cuInit, 100);
    standin::setInitHook(&tav::test::awaitTheOtherRacers);
    const tav::test::LogCapture capture;
    const std::vector<Result> results = raceFirstCalls([] { return Cuda::instance().ctxSynchronize(); });

    expectOneLoadsError<tav::nvidia::detail::cuda_error_domain>(results, capture, "CUDA failed: stand-in error text");
    EXPECT_EQ(standin::calls(standin::Entry::cuInit).size(), 1u);

    EXPECT_TRUE(Cuda::instance().ctxSynchronize().has_error());
    EXPECT_EQ(standin::calls(standin::Entry::cuInit).size(), 2u);
}

TEST(FirstUseFailing, CuVidMissingEntryPoint)
{
    tav::test::cuvid::setLoadHook(&tav::test::awaitTheOtherRacers);
    const tav::test::LogCapture capture;
    const std::vector<Result> results = raceFirstCalls([] { return CuVid::instance().destroyDecoder(nullptr); });

    expectOneLoadsError<tav::nvidia::detail::nvcodecheader_error_domain>(results, capture, "Failed to open cuvid");
    EXPECT_EQ(tav::test::cuvid::loads(), 1);
    EXPECT_EQ(tav::test::cuvid::unloads(), 1);

    EXPECT_TRUE(CuVid::instance().destroyDecoder(nullptr).has_error());
    EXPECT_EQ(tav::test::cuvid::loads(), 2);
}

TEST(FirstUseFailing, NvEncInstanceCreation)
{
    tav::test::nvenc::standIn().createInstanceStatus = NV_ENC_ERR_INVALID_VERSION;
    tav::test::nvenc::standIn().createInstanceHook = &tav::test::awaitTheOtherRacers;
    const tav::test::LogCapture capture;
    const std::vector<Result> results = raceFirstCalls([] { return NvEnc::instance().destroyEncoder(nullptr); });

    expectOneLoadsError<tav::nvidia::detail::nvenc_error_domain>(results, capture, "NvEnc failed: Invalid struct version used");
    EXPECT_EQ(tav::test::nvenc::standIn().createInstanceCalls, 1);

    EXPECT_TRUE(NvEnc::instance().destroyEncoder(nullptr).has_error());
    EXPECT_EQ(tav::test::nvenc::standIn().createInstanceCalls, 2);
}

TEST(FirstUseFailing, NvFBCInstanceCreation)
{
    tav::test::nvfbc::standin().instanceStatus = NVFBC_ERR_API_VERSION;
    tav::test::nvfbc::standin().instanceHook = &tav::test::awaitTheOtherRacers;
    const auto createHandle = [] {
        unsigned long handle = 0;
        _NVFBC_CREATE_HANDLE_PARAMS params{};
        return NvFBC::instance().createHandle(&handle, &params);
    };
    const tav::test::LogCapture capture;
    const std::vector<Result> results = raceFirstCalls(createHandle);

    expectOneLoadsError<tav::nvidia::detail::nvfbc_error_domain>(results, capture,
                                                                 "NvFBC failed: The API versions of the client and the library are not compatible - "
                        "Failed to create NvFBC instance");
    EXPECT_EQ(tav::test::nvfbc::standin().calls.size(), 1u);

    EXPECT_TRUE(createHandle().has_error());
    EXPECT_EQ(tav::test::nvfbc::standin().calls.size(), 2u);
}

// Without any driver.

TEST(FirstUseAbsent, EveryBindingGivesEveryThreadTheSameError)
{
    EXPECT_EQ(commonMessage(raceFirstCalls([] { return Cuda::instance().ctxSynchronize(); }))
                  .rfind("dlopen() failed: libcuda.so: ", 0),
              0u);
    EXPECT_EQ(commonMessage(raceFirstCalls([] { return CuVid::instance().destroyDecoder(nullptr); })),
              "Failed to open cuvid");
    EXPECT_EQ(commonMessage(raceFirstCalls([] { return NvEnc::instance().destroyEncoder(nullptr); })),
              "Failed to open nvenc");
    const std::vector<Result> capture = raceFirstCalls([] {
        unsigned long handle = 0;
        _NVFBC_CREATE_HANDLE_PARAMS params{};
        return NvFBC::instance().createHandle(&handle, &params);
    });
    EXPECT_EQ(commonMessage(capture).rfind("dlopen() failed: libnvidia-fbc.so.1: ", 0), 0u);
}

}  // namespace
