/*
 * Records the thread ids of a race under a mutex, and lets the loading thread poll every
 * millisecond, for up to ten seconds, until every other recorded thread sleeps in a futex call.
 */
#include "waiting_threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tav::test {

namespace {

std::mutex racersMutex;
std::vector<pid_t> racers;

// /proc gives the number of the system call a thread sleeps in first.
bool sleepsInFutexWait(pid_t thread)
{
    // A thread outside a system call, or one whose file cannot be read, yields no number and
    // counts as not waiting.
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) && number == SYS_futex;
}

}  // namespace

void forgetRacingThreads()
{
    const std::lock_guard<std::mutex> lock(racersMutex);
    racers.clear();
}

void joinRace()
{
    const std::lock_guard<std::mutex> lock(racersMutex);
    racers.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
}

void awaitTheOtherRacers()
{
    // The loading thread may itself be a racer; it is skipped.
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        bool allWaiting = true;
        {
            const std::lock_guard<std::mutex> lock(racersMutex);
            for (const pid_t racer : racers) {
                allWaiting = allWaiting && (racer == self || sleepsInFutexWait(racer));
            }
        }
        // With no racers recorded this holds at once, so a load outside a race is not held.
        if (allWaiting) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tav::test
