// A fork made while a binding holds its load lock. The child has a copy of the lock that the thread holding it in the
// parent never releases there, and a copy of the driver library's own state as that thread left it: its locks held,
// its constructors half run. The child's exit handlers (the bindings' destructors among them) and its own calls must
// still come back, or the child hangs, and with it a parent that waits for it, as a driver that forks a helper inside
// cuInit does; and a binding that another thread was loading must never call into its library in the child.
#include "../cuda/standin_control.h"
#include "../cuvid/standin/control.h"
#include "../nvenc/standin/control.h"
#include "forked_child.h"
#include "log_capture.h"

#include <tav/nvidia/cuda>
#include <tav/nvidia/cuvid>
#include <tav/nvidia/dlerrordomain>
#include <tav/nvidia/loadlock>
#include <tav/nvidia/nvcodecheadererrordomain>
#include <tav/nvidia/nvenc>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using tav::nvidia::Cuda;
using tav::nvidia::CuVid;
using tav::nvidia::NvEnc;
using tav::nvidia::Result;
using tav::nvidia::detail::dl_error_domain;
using tav::nvidia::detail::forkedDuringLoadText;
using tav::nvidia::detail::loadUnderWayText;
using tav::nvidia::detail::nvcodecheader_error_domain;

using tav::test::ChildOutcome;
using tav::test::forkChild;

constexpr auto childLimit = std::chrono::seconds(10);

// The origin's first line, "(file:line)", when the error is of Domain.
template <class Domain>
bool appendLocation(const Result& result, std::string& out)
{
    const auto* typed = system_error2::get_if<system_error2::status_code<Domain>>(&result.error());
    if (typed == nullptr) {
        return false;
    }
    const std::string origin(typed->value().origin.data(), typed->value().origin.size());
    out += " | " + origin.substr(0, origin.find('\n'));
    return true;
}

// "success", or "<message> | <domain> | (<file>:<line>)".
std::string describe(const Result& result)
{
    if (!result.has_error()) {
        return "success";
    }
    std::string text = std::string(result.error().message().c_str()) + " | " + result.error().domain().name().c_str();
    static_cast<void>(appendLocation<dl_error_domain>(result, text) ||
                      appendLocation<nvcodecheader_error_domain>(result, text));
    return text;
}

// One binding as these tests drive it: its load, an operation, and what both answer when the load is refused.
struct Binding {
    const char* name;
    Result (*load)();
    Result (*operation)();
    // The refused call's answer as describe writes it, with %s where the reason goes when the message carries it.
    const char* refusal;
    // Where the codec-header bindings write the reason instead, as an error record: "file:line function".
    const char* reasonRecordedAt;
};

const Binding cuda{"Cuda", [] { return Cuda::instance().loadLib(0); },
                   [] {
                       int count = 0;
                       return Cuda::instance().deviceGetCount(&count);
                   },
                   "dlopen() failed: %s | dl error domain | (src/cuda:61)", nullptr};
const Binding cuvid{"CuVid", [] { return CuVid::instance().loadLib(); },
                    [] { return CuVid::instance().destroyDecoder(nullptr); },
                    "Failed to open cuvid | nvcodecheader error domain | (src/cuvid:26)", "src/cuvid:26 loadLib"};
const Binding nvenc{"NvEnc", [] { return NvEnc::instance().loadLib(); },
                    [] { return NvEnc::instance().destroyEncoder(nullptr); },
                    "Failed to open nvenc | nvcodecheader error domain | (src/nvenc:38)", "src/nvenc:38 loadLib"};

// What the child of a fork reports: a load, the same load again, an operation, then the error records they wrote.
std::string callInChild(const Binding& binding)
{
    const tav::test::LogCapture capture;
    std::string report = describe(binding.load()) + "\n" + describe(binding.load()) + "\n" +
                         describe(binding.operation()) + "\n";
    for (const tav::test::LogRecord& record : capture.records(spdlog::level::err)) {
        report += record.text + " [" + record.file + ":" + std::to_string(record.line) + " " + record.function + "]\n";
    }
    return report;
}

// What callInChild reports when each call is refused for reason: fast, and without calling into the library.
std::string refusedInChild(const Binding& binding, const char* reason)
{
    std::string answer = binding.refusal;
    if (const std::size_t at = answer.find("%s"); at != std::string::npos) {
        answer.replace(at, 2, reason);
    }
    std::string report = answer + "\n" + answer + "\n" + answer + "\n";
    if (binding.reasonRecordedAt != nullptr) {
        for (int call = 0; call < 3; ++call) {
            report += std::string(reason) + " [" + binding.reasonRecordedAt + "]\n";
        }
    }
    return report;
}

// A place inside a binding's load where its stand-in runs a hook, holding a lock of the stand-in's own.
struct Place {
    const char* name;
    const Binding* binding;
    void (*setHook)(void (*hook)());
};

void inCudaConstructor(void (*hook)()) { tav::test::cuda::setOpenHook(hook); }
void inCuInit(void (*hook)()) { tav::test::cuda::setInitHook(hook); }
void inDecoderConstructor(void (*hook)()) { tav::test::cuvid::setLoadHook(hook); }
void inEncoderConstructor(void (*hook)()) { tav::test::nvenc::standIn().loadHook = hook; }
void inEncoderInstanceCreation(void (*hook)()) { tav::test::nvenc::standIn().createInstanceHook = hook; }

// The decoder binding calls nothing in its library while loading, so its library's constructor is its one place.
const Place insideTheDriversInitialisation[] = {
    {"CudaInCuInit", &cuda, inCuInit},
    {"CuVidInTheConstructor", &cuvid, inDecoderConstructor},
    {"NvEncInNvEncodeAPICreateInstance", &nvenc, inEncoderInstanceCreation},
};
const Place insideTheLoad[] = {
    {"CudaInTheConstructor", &cuda, inCudaConstructor},
    {"CudaInCuInit", &cuda, inCuInit},
    {"CuVidInTheConstructor", &cuvid, inDecoderConstructor},
    {"NvEncInTheConstructor", &nvenc, inEncoderConstructor},
    {"NvEncInNvEncodeAPICreateInstance", &nvenc, inEncoderInstanceCreation},
};

class ForkDuringLoad : public ::testing::TestWithParam<Place> {
protected:
    void TearDown() override { GetParam().setHook(nullptr); }

    // Shared with the hooks, which take no arguments.
    static inline const Binding* binding = nullptr;
    static inline ChildOutcome child;
    static inline pid_t parent = 0;
    static inline std::atomic<bool> parked{false};
    static inline std::atomic<bool> forked{false};
};

class ForkByTheDriver : public ForkDuringLoad {};
class ForkByAnotherThread : public ForkDuringLoad {};

// As a driver that runs a helper: the load forks, and the child calls the binding (a load within its own load) and
// then leaves through its exit handlers, while the parent waits for it inside the load.
TEST_P(ForkByTheDriver, TheChildsCallsFromWithinTheLoadAreRefused)
{
    binding = GetParam().binding;
    child = {};
    GetParam().setHook([] { child = forkChild([] { return callInChild(*binding); }, childLimit); });

    const Result loaded = binding->load();

    EXPECT_FALSE(loaded.has_error()) << describe(loaded);
    EXPECT_EQ(child.how(), "exit status 0");
    EXPECT_EQ(child.report, refusedInChild(*binding, loadUnderWayText));
}

// As a host that forks a worker while another of its threads loads: the loading thread is parked inside the
// driver, which holds its own lock meanwhile. Calling into that driver in the child would wait for ever on the
// copied lock (or, with a real library still inside dlopen, jump into code never relocated); every call there fails
// at once instead, each time, and the child leaves through its exit handlers. The parent's load goes on.
TEST_P(ForkByAnotherThread, EveryCallInTheChildFailsAtOnce)
{
    binding = GetParam().binding;
    parent = getpid();
    parked = false;
    forked = false;
    GetParam().setHook([] {
        if (getpid() != parent) {
            return;
        }
        parked = true;
        while (!forked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string parentLoad;
    std::thread loader([&] { parentLoad = describe(binding->load()); });
    const auto deadline = std::chrono::steady_clock::now() + childLimit;
    while (!parked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!parked) {
        forked = true;
        loader.join();
        FAIL() << "the load never reached the driver: " << parentLoad;
    }

    const ChildOutcome outcome = forkChild([] { return callInChild(*binding); }, childLimit);
    forked = true;
    loader.join();

    EXPECT_EQ(outcome.how(), "exit status 0");
    EXPECT_EQ(outcome.report, refusedInChild(*binding, forkedDuringLoadText));
    EXPECT_EQ(parentLoad, "success");
    EXPECT_EQ(describe(binding->operation()), "success");
}

const auto placeName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Bindings, ForkByTheDriver, ::testing::ValuesIn(insideTheDriversInitialisation), placeName);
INSTANTIATE_TEST_SUITE_P(Bindings, ForkByAnotherThread, ::testing::ValuesIn(insideTheLoad), placeName);

}  // namespace
