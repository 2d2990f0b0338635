// Holds a binding's load until every other thread of a race waits for it, so that a test knows which threads
// waited for that load rather than came after it.
#pragma once

namespace tav::test {

// Forgets the threads of the race that has ended.
void forgetRacingThreads();
// Called by each racing thread before its call.
void joinRace();
// For a driver stand-in's hook, on the loading thread: returns once every other racing thread sleeps in a futex
// wait, which is where a thread waiting for the binding's load lock sleeps (the calls raced make no other wait
// before it), or after ten seconds, when the test then sees the threads that came late load for themselves.
void awaitTheOtherRacers();

}  // namespace tav::test
