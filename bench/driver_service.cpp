// What a machine with NVIDIA's driver but without a GPU costs a long-running host, measured through the library:
// per failed CUDA call (cuInit refuses), the threads, descriptors, mappings, address space, resident memory and heap
// that stay behind; and how long threads that make their first call together wait for the failing load.
//
//   tav_bench_driver_service loop CALLS       CALLS failed deviceGetCount calls after three to warm up
//   tav_bench_driver_service threads THREADS  the median of three single failed loads, then THREADS first calls at once
//
// Run it against one branch of the driver tier's libraries with tests/driver/run-case, which gives it the libraries
// and a scratch /dev:
//   tests/driver/run-case build/nvidia-driver 535 all build/bench/bench/tav_bench_driver_service loop 300
#include <tav/nvidia/cuda>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t entries(const char* directory)
{
    DIR* listing = opendir(directory);
    if (listing == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = readdir(listing)) {
        count += entry->d_name[0] != '.';
    }
    closedir(listing);
    return count;
}

std::size_t lines(const char* file)
{
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return count;
}

// A "Name:   value kB" field of /proc/self/status, in kB.
long statusField(const std::string& name)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

struct Snapshot {
    double threads;
    double descriptors;
    double mappings;
    double addressSpaceKb;
    double residentKb;
    double heapBytes;
};

Snapshot snapshot()
{
    // The heap first: reading the others allocates and frees.
    const struct mallinfo2 heap = mallinfo2();
    Snapshot taken{};
    taken.heapBytes = static_cast<double>(heap.uordblks + heap.hblkhd);
    taken.threads = static_cast<double>(entries("/proc/self/task"));
    // The listing's own descriptor is among them.
    taken.descriptors = static_cast<double>(entries("/proc/self/fd")) - 1;
    taken.mappings = static_cast<double>(lines("/proc/self/maps"));
    taken.addressSpaceKb = static_cast<double>(statusField("VmSize"));
    taken.residentKb = static_cast<double>(statusField("VmRSS"));
    return taken;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " " + five;
}

// Counts the records that announce new errors: one per failed load, none for the clones that waiters get.
class CreationCounter : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<int> created{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        const std::string_view text(message.payload.data(), message.payload.size());
        created += text.rfind("Create error in '", 0) == 0;
    }
    void flush_() override {}
};

bool failedCall()
{
    int count = 0;
    return !tav::nvidia::Cuda::instance().deviceGetCount(&count);
}

int loop(int calls)
{
    constexpr int warmUp = 3;
    for (int i = 0; i < warmUp; ++i) {
        if (!failedCall()) {
            std::puts("a call succeeded: this measures a machine whose CUDA driver cannot initialise");
            return 1;
        }
    }
    const Snapshot before = snapshot();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        failedCall();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Snapshot after = snapshot();
    const auto perCall = [calls](double from, double to) { return (to - from) / calls; };
    std::printf("%d failed calls after %d: %.1f ms per call\n", calls, warmUp, 1000 * seconds / calls);
    std::printf("per call: %+.2f threads, %+.2f descriptors, %+.2f mappings, %+.1f KB address space, "
                "%+.2f KB resident, %+.0f B heap\n",
                perCall(before.threads, after.threads), perCall(before.descriptors, after.descriptors),
                perCall(before.mappings, after.mappings), perCall(before.addressSpaceKb, after.addressSpaceKb),
                perCall(before.residentKb, after.residentKb), perCall(before.heapBytes, after.heapBytes));
    std::printf("after: %.0f threads, %.0f descriptors, %.0f mappings, %.0f KB address space, %.0f KB resident, "
                "%.0f B heap\n",
                after.threads, after.descriptors, after.mappings, after.addressSpaceKb, after.residentKb,
                after.heapBytes);
    return 0;
}

double secondsOfOneLoad()
{
    const Clock::time_point start = Clock::now();
    failedCall();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int threads(int count, CreationCounter& counter)
{
    // The first load maps the library and its dependencies; the ones measured find them as a retry does.
    failedCall();
    std::vector<double> single{secondsOfOneLoad(), secondsOfOneLoad(), secondsOfOneLoad()};
    std::sort(single.begin(), single.end());

    const int createdBefore = counter.created;
    std::atomic<int> arriving{count};
    std::vector<double> waits(static_cast<std::size_t>(count));
    std::vector<std::thread> callers;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&, i] {
            --arriving;
            while (arriving.load() > 0) {
                std::this_thread::yield();
            }
            const Clock::time_point called = Clock::now();
            failedCall();
            waits[static_cast<std::size_t>(i)] = std::chrono::duration<double>(Clock::now() - called).count();
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    double sum = 0;
    for (const double wait : waits) {
        sum += wait;
    }
    std::printf("one failed load: %.1f ms (median of %.1f, %.1f, %.1f)\n", 1000 * single[1], 1000 * single[0],
                1000 * single[1], 1000 * single[2]);
    std::printf("%d threads at once: %.1f ms in all, %.1f ms average wait, %.1f ms worst, %d loads\n", count,
                1000 * total, 1000 * sum / count, 1000 * *std::max_element(waits.begin(), waits.end()),
                counter.created - createdBefore);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    const int number = argc == 3 ? std::atoi(argv[2]) : 0;
    if ((mode != "loop" && mode != "threads") || number <= 0) {
        std::fprintf(stderr, "usage: %s loop CALLS | threads THREADS\n", argv[0]);
        return 2;
    }
    // Line by line: some drivers' cuInit forks a child that runs the exit handlers, which would write out what is
    // buffered once more.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto counter = std::make_shared<CreationCounter>();
    auto logger = std::make_shared<spdlog::logger>("driver-service", counter);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);

    const char* release = std::getenv("TAV_DRIVER_RELEASE");
    std::printf("driver %s, load average %s at the start\n", release != nullptr ? release : "(unnamed)",
                loadAverage().c_str());
    const int status = mode == "loop" ? loop(number) : threads(number, *counter);
    std::printf("load average %s at the end\n", loadAverage().c_str());
    return status;
}
