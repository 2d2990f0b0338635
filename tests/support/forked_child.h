// A forked child that runs a function, reports what it returns to its parent through a pipe and leaves through its
// exit handlers; its parent waits for it with a limit, since a hang is what the tests that fork look for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace tav::test {

struct ChildOutcome {
    // Whether the child ended within the limit; one that did not was killed.
    bool ended = false;
    // The exit status, or -1 when a signal ended the child.
    int exitStatus = -1;
    int signal = 0;
    std::string report;

    // "exit status N", "signal N" or "still running after the limit", for failure messages.
    std::string how() const;
};

struct StartedChild {
    pid_t pid = -1;
    int reportEnd = -1;
};

// How a child leaves once it has reported: through std::exit, which runs every exit handler, or at once (_exit).
enum class Leaving { throughExitHandlers, atOnce };

// Forks; the child writes what body returns to a pipe and leaves as leaving says.
StartedChild startChild(const std::function<std::string()>& body,
                        Leaving leaving = Leaving::throughExitHandlers);
// Waits for the child at most limit, and kills it when it has not ended by then.
ChildOutcome finishChild(const StartedChild& child, std::chrono::milliseconds limit);

inline ChildOutcome forkChild(const std::function<std::string()>& body, std::chrono::milliseconds limit)
{
    return finishChild(startChild(body), limit);
}

}  // namespace tav::test
