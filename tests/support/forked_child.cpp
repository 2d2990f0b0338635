/*
 * Runs a function in a forked child and collects its result. startChild forks, and the child
 * writes what body returns to a pipe and exits; finishChild polls waitpid every 5 ms until the
 * limit, kills a child still running, then drains whatever the pipe holds. finishChild reaps the
 * child and closes the read end, so each started child is finished once.
 */
#include "forked_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace tav::test {

std::string ChildOutcome::how() const
{
    if (!ended) {
        return "still running after the limit";
    }
    // exitStatus stays -1 unless WIFEXITED set it, so a value of zero or more means a normal exit;
    // otherwise the signal is named.
    return exitStatus >= 0 ? "exit status " + std::to_string(exitStatus) : "signal " + std::to_string(signal);
}

StartedChild startChild(const std::function<std::string()>& body, Leaving leaving)
{
    int pipeEnds[2];
    // On failure the default StartedChild, with pid -1, makes finishChild return at once with
    // ended false.
    if (pipe(pipeEnds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const std::string report = body();
        static_cast<void>(write(pipeEnds[1], report.data(), report.size()));
        close(pipeEnds[1]);
        // atOnce skips the child's exit handlers and static destructors.
        if (leaving == Leaving::atOnce) {
            _exit(EXIT_SUCCESS);
        }
        std::exit(EXIT_SUCCESS);
    }
    close(pipeEnds[1]);
    return {pid, pipeEnds[0]};
}

ChildOutcome finishChild(const StartedChild& child, std::chrono::milliseconds limit)
{
    ChildOutcome outcome;
    if (child.pid < 0) {
        return outcome;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!outcome.ended && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            outcome.ended = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!outcome.ended) {
        // Reaping the killed child leaves no zombie; its status is not recorded, so exitStatus
        // stays -1 and signal 0.
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    } else if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    // Whatever the child wrote is in the pipe by now. Not waiting for the end of the pipe: a process forked from
    // this one meanwhile (by a driver, say) may hold its writing end still.
    fcntl(child.reportEnd, F_SETFL, O_NONBLOCK);
    char buffer[512];
    // With O_NONBLOCK, read gives -1 once the pipe is empty and 0 at end of file; either ends the
    // loop.
    for (ssize_t read = 0; (read = ::read(child.reportEnd, buffer, sizeof buffer)) > 0;) {
        outcome.report.append(buffer, static_cast<std::size_t>(read));
    }
    close(child.reportEnd);
    return outcome;
}

}  // namespace tav::test
