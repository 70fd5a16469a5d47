// Delays at thread creation, for showing races where a preemption could
// fall: the creating thread can sleep right after the new thread exists
// (before it stores the thread's id or goes on), and the new thread can
// sleep before it runs its routine.
//
// Every test program carries the hook (tests/support/thread_delay.cpp
// interposes pthread_create); it does nothing until a test sets a delay or
// the environment asks for one:
//
//   FW_THREAD_DELAY="creator=200"          every creating thread sleeps 200 ms
//   FW_THREAD_DELAY="child=50,only=dcmtk"  threads started by DCMTK sleep 50 ms
//
// Keys: creator=MS, child=MS, only=dcmtk (threads whose routine lives in a
// DCMTK library). Sanitizer builds keep working: the hook starts threads
// through the sanitizer's own pthread_create.
//
// A test can also make creations fail with EAGAIN, as they do when the
// process has reached its limit of threads (ScopedThreadFailure).
#pragma once

#include <functional>

namespace fwtest {

struct ThreadDelay {
  int creatorMs = 0;       // the creating thread sleeps after the thread has started
  int childMs = 0;         // the new thread sleeps before its routine
  bool onlyDcmtk = false;  // only threads whose routine lives in a DCMTK library
  // Runs on the creating thread after its sleep, before pthread_create
  // returns to its caller, with the argument the thread was started with.
  std::function<void(void* arg)> afterCreate;
};

// Replaces the delay in force (the environment's included) for threads
// created from now on.
void setThreadDelay(ThreadDelay delay);
// Back to no delay at all.
void clearThreadDelay();

// Sets a delay for one scope.
class ScopedThreadDelay {
 public:
  explicit ScopedThreadDelay(ThreadDelay delay) { setThreadDelay(std::move(delay)); }
  ~ScopedThreadDelay() { clearThreadDelay(); }
  ScopedThreadDelay(const ScopedThreadDelay&) = delete;
  ScopedThreadDelay& operator=(const ScopedThreadDelay&) = delete;
};

// Creations that fail with EAGAIN: of those that match, the first `skip` go
// through, the next `count` fail, and later ones go through again. {0, 1}
// fails the next creation, {n - 1, 1} the n-th.
struct ThreadFailure {
  int skip = 0;
  int count = 1;
  bool onlyDcmtk = false;  // only threads whose routine lives in a DCMTK library
};

// Replaces the failures in force; the count of failed creations starts again.
void setThreadFailure(ThreadFailure failure);
// No creation fails from now on (the count is kept).
void clearThreadFailure();
// Creations made to fail since the last setThreadFailure.
int failedThreadCreations();

// Makes creations fail for one scope.
class ScopedThreadFailure {
 public:
  explicit ScopedThreadFailure(ThreadFailure failure) { setThreadFailure(failure); }
  ~ScopedThreadFailure() { clearThreadFailure(); }
  ScopedThreadFailure(const ScopedThreadFailure&) = delete;
  ScopedThreadFailure& operator=(const ScopedThreadFailure&) = delete;
  int failed() const { return failedThreadCreations(); }
};

}  // namespace fwtest
