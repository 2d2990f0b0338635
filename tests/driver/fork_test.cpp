// Forks of a process that uses NVIDIA's real libraries: during another thread's load of libcuda, where the child
// gets a copy of the driver in the middle of dlopen or cuInit, and after the parent's loads, where the child uses
// what the parent loaded. Every child is waited for with a limit, and every child's answer is checked.
#include "branches.h"
#include "forked_child.h"
#include "libcuda_calls.h"
#include "support.h"

#include <tav/nvidia/cuda>
#include <tav/nvidia/cuvid>
#include <tav/nvidia/dlerrordomain>
#include <tav/nvidia/loadlock>
#include <tav/nvidia/nvcodecheadererrordomain>
#include <tav/nvidia/nvenc>
#include <tav/nvidia/nvfbc>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tav::test::driver {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using tav::nvidia::Cuda;
using tav::nvidia::CuVid;
using tav::nvidia::NvEnc;
using tav::nvidia::NvFBC;
using tav::nvidia::Result;

constexpr milliseconds childLimit{20000};

// "<message> | <domain> | (<file>:<line>)": the answer without its stack trace.
std::string describe(const Result& result)
{
    if (!result.has_error()) {
        return "success";
    }
    std::string origin;
    if (const auto* dl = valueOf<tav::nvidia::detail::dl_error_domain>(result)) {
        origin = text(dl->origin);
    } else if (const auto* cuda = valueOf<tav::nvidia::detail::cuda_error_domain>(result)) {
        origin = text(cuda->origin);
    } else if (const auto* header = valueOf<tav::nvidia::detail::nvcodecheader_error_domain>(result)) {
        origin = text(header->origin);
    } else if (const auto* nvenc = valueOf<tav::nvidia::detail::nvenc_error_domain>(result)) {
        origin = text(nvenc->origin);
    } else if (const auto* nvfbc = valueOf<tav::nvidia::detail::nvfbc_error_domain>(result)) {
        origin = text(nvfbc->origin);
    }
    return messageOf(result) + " | " + domainOf(result) + " | " + origin.substr(0, origin.find('\n'));
}

// What this machine answers a load of the branch's libcuda, as describe writes it.
std::string driversAnswer()
{
    return std::string(branch().initMessage) + " | cuda error domain | (src/cuda:87)";
}

// What cuInit answers in the child of a process where it ran already, with libcuda still mapped: 550 and 555 notice
// the fork, the older branches answer as in the parent.
std::string driversAnswerAfterFork()
{
    const bool noticesTheFork = branch().number >= 550;
    return noticesTheFork ? "CUDA failed: OS call failed or operation not supported on this OS | cuda error domain | "
                            "(src/cuda:87)"
                          : driversAnswer();
}

// Whether answer is the driver's to a load of its own: in a fresh process, or where the parent's copy of libcuda
// had run cuInit already; or, where glibc refuses 340's libcuda, the loader's refusal.
bool isDriversAnswer(const std::string& answer)
{
    if (loaderRefusesLibcuda()) {
        return startsWith(answer, "dlopen() failed: ") &&
               answer.find("cannot enable executable stack") != std::string::npos;
    }
    return answer == driversAnswer() || answer == driversAnswerAfterFork();
}

const std::string forkedDuringLoad = std::string("dlopen() failed: ") + tav::nvidia::detail::forkedDuringLoadText +
                                     " | dl error domain | (src/cuda:61)";

// A load and an operation of the CUDA binding, one answer a line.
std::string useCuda()
{
    int count = -1;
    return describe(Cuda::instance().loadLib(0)) + "\n" + describe(Cuda::instance().deviceGetCount(&count)) + "\n";
}

// One fork of the sweep: when the loading thread started its load, first opened libcuda, last closed it and ended
// its load; when the fork was made; and what the child did.
struct Fork {
    microseconds delay{};
    Clock::time_point loadStarted;
    LibcudaCalls calls;
    Clock::time_point loadEnded;
    Clock::time_point forkStarted;
    Clock::time_point forkEnded;
    std::string parentsAnswer;
    ChildOutcome child;

    // Between the binding's first dlopen of libcuda and its last dlclose, both made under its load lock: the child
    // certainly has the lock held by a thread that it does not have.
    bool certainlyDuring() const
    {
        return calls.firstOpen && calls.lastClose && forkStarted > *calls.firstOpen && forkEnded < *calls.lastClose;
    }
    bool outside() const { return forkEnded < loadStarted || forkStarted > loadEnded; }
    std::string describeTimes() const
    {
        const auto at = [this](Clock::time_point point) {
            return std::to_string(std::chrono::duration_cast<milliseconds>(point - loadStarted).count());
        };
        const auto noted = [&at](const std::optional<Clock::time_point>& point) {
            return point ? at(*point) : std::string("-");
        };
        return "fork after " + fmt::format("{:.1f}", static_cast<double>(delay.count()) / 1000) + " ms, at " + at(forkStarted) + " to " +
               at(forkEnded) + " ms of a load of " + at(loadEnded) + " ms (dlopen of libcuda from " +
               noted(calls.firstOpen) + " to " + noted(calls.firstOpenReturned) + " ms, last dlclose at " +
               noted(calls.lastClose) + " ms)";
    }
};

// A thread loads the CUDA binding (which fails without a GPU, so every load is a whole one: dlopen, with libcuda's
// constructors where the failed load before unmapped it, and cuInit) while this thread forks after delay.
Fork forkDuringALoad(microseconds delay)
{
    Fork made;
    made.delay = delay;
    std::thread loader([&made] {
        watchLibcudaCalls();
        made.loadStarted = Clock::now();
        const Result loaded = Cuda::instance().loadLib(0);
        made.loadEnded = Clock::now();
        made.calls = libcudaCalls();
        made.parentsAnswer = describe(loaded);
    });
    std::this_thread::sleep_for(delay);
    made.forkStarted = Clock::now();
    // The child leaves without running the exit handlers: glibc takes a lock of its own to run them and to register
    // one, which NVIDIA's libcuda does as it loads and in every cuInit (measured on 525 to 555), and a child forked
    // while the loading thread held it would wait for it for ever, whatever this library does. The stand-in cases
    // of tests/fork run them.
    const StartedChild child = startChild(useCuda, Leaving::atOnce);
    made.forkEnded = Clock::now();
    loader.join();
    made.child = finishChild(child, childLimit);
    return made;
}

// A sweep of forks at delays spread over a load, each a fraction of the load before it (loads take 20 ms to half a
// second here, depending on the branch and the machine's load; dlopen a tenth of that, once libcuda's pages are
// cached), two halfway through its dlopen, then more halfway through the load until two forks have certainly landed
// in one. A child forked before the load or after it loads the driver itself and gets the driver's own answer; one
// forked while the other thread was inside dlopen or cuInit (with the driver's own locks held, or its constructors
// half run) gets the binding's error at once, never calling into that copy of the driver; one forked at the edges
// may get either.
TEST(CudaDriverFork, DuringALoadOnAnotherThread)
{
    // Fractions of the load before, and two of its dlopen.
    constexpr double sweep[] = {0.0, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.5};
    constexpr int dlopenForks = 2;
    constexpr std::size_t mostForks = 25;
    const std::string first = useCuda();
    ASSERT_TRUE(isDriversAnswer(first.substr(0, first.find('\n')))) << first;

    std::vector<Fork> forks;
    int during = 0;
    microseconds lastLoad{0};
    microseconds lastDlopen{0};
    const auto part = [](double fraction, microseconds whole) {
        return microseconds(static_cast<long>(fraction * static_cast<double>(whole.count())));
    };
    for (std::size_t made = 0; made < mostForks && (made < std::size(sweep) + dlopenForks || during < 2); ++made) {
        constexpr double halfway = 0.5;
        const microseconds delay = made < std::size(sweep)                 ? part(sweep[made], lastLoad)
                                   : made < std::size(sweep) + dlopenForks ? part(halfway, lastDlopen)
                                                                           : part(halfway, lastLoad);
        forks.push_back(forkDuringALoad(delay));
        const Fork& fork = forks.back();
        lastLoad = std::chrono::duration_cast<microseconds>(fork.loadEnded - fork.loadStarted);
        if (fork.calls.firstOpen && fork.calls.firstOpenReturned) {
            lastDlopen = std::chrono::duration_cast<microseconds>(*fork.calls.firstOpenReturned - fork.loadStarted);
        }
        during += fork.certainlyDuring() ? 1 : 0;
    }
    for (const Fork& fork : forks) {
        SCOPED_TRACE(fork.describeTimes());
        EXPECT_TRUE(isDriversAnswer(fork.parentsAnswer)) << fork.parentsAnswer;
        EXPECT_EQ(fork.child.how(), "exit status 0");
        const std::string answer = fork.child.report.substr(0, fork.child.report.find('\n'));
        EXPECT_EQ(fork.child.report, answer + "\n" + answer + "\n") << "an operation answers as the load did";
        if (fork.certainlyDuring()) {
            EXPECT_EQ(answer, forkedDuringLoad);
        } else if (fork.outside()) {
            EXPECT_TRUE(isDriversAnswer(answer)) << answer;
        } else {
            EXPECT_TRUE(answer == forkedDuringLoad || isDriversAnswer(answer)) << answer;
        }
        std::printf("%s: %s\n", fork.describeTimes().c_str(), answer.c_str());
    }
    // A load that glibc refuses is over in dlopen, before there is anything to close.
    if (!loaderRefusesLibcuda()) {
        EXPECT_GE(during, 2) << "too few of " << forks.size() << " forks landed inside a load";
    }
}

// What a call of each binding answers, one a line.
std::string useEveryBinding()
{
    int count = -1;
    unsigned long handle = 0;
    NVFBC_CREATE_HANDLE_PARAMS create{};
    return describe(Cuda::instance().deviceGetCount(&count)) + "\n" +
           describe(CuVid::instance().destroyDecoder(nullptr)) + "\n" +
           describe(NvEnc::instance().destroyEncoder(nullptr)) + "\n" +
           describe(NvFBC::instance().createHandle(&handle, &create)) + "\n";
}

// A child forked after its parent used every binding keeps what the parent loaded: the decoder, encoder and capture
// libraries load without a GPU (from the branches on that their bindings support), and the child's calls reach
// them and get the answers that the parent's got. CUDA's load fails without a GPU, so the child loads it afresh,
// and cuInit answers there as the driver does in a child (550 and 555 notice the fork).
TEST(DriverFork, AChildKeepsWhatItsParentLoaded)
{
    const auto firstLine = [](const std::string& lines) { return lines.substr(0, lines.find('\n')); };
    const auto otherLines = [](const std::string& lines) { return lines.substr(lines.find('\n') + 1); };
    const std::string parents = useEveryBinding();

    const ChildOutcome child = forkChild(useEveryBinding, childLimit);

    EXPECT_EQ(child.how(), "exit status 0");
    EXPECT_EQ(otherLines(child.report), otherLines(parents));
    if (loaderRefusesLibcuda()) {
        EXPECT_TRUE(isDriversAnswer(firstLine(parents))) << parents;
        EXPECT_EQ(firstLine(child.report), firstLine(parents));
    } else {
        EXPECT_EQ(firstLine(parents), driversAnswer());
        EXPECT_EQ(firstLine(child.report), driversAnswerAfterFork());
    }
}

}  // namespace
}  // namespace tav::test::driver
