// The thread-start delays of the test programs (tests/support/thread_delay.h)
// change when a new thread runs, never what it does: its routine gets its
// argument, and however the thread ends (its routine returns, calls
// pthread_exit or is cancelled) pthread_join gets the thread's value. A
// thread that ends without returning through the delay's own frame leaves
// nothing of that frame for AddressSanitizer to read as a use after scope.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "support/thread_delay.h"

namespace {

enum class End { Return, Exit, Cancel };

struct Thread {
  End end;
  int blockFd;                  // read end of a pipe nobody writes to
  std::atomic<bool> ran{false};
  int value = 0;                // the thread's value is its address
};

void* routine(void* p) {
  auto* run = static_cast<Thread*>(p);
  run->ran = true;
  switch (run->end) {
    case End::Return:
      return &run->value;
    case End::Exit:
      pthread_exit(&run->value);
    case End::Cancel:
      for (;;) {
        char c;
        if (read(run->blockFd, &c, 1) <= 0) break;  // a cancellation point
      }
      return nullptr;
  }
  return nullptr;
}

struct Case {
  const char* name;
  End end;
  int childMs;
};

TEST(ThreadDelay, TheThreadsRoutineAndItsEndPassThrough) {
  const Case cases[] = {
      {"returns", End::Return, 0},
      {"returns after the child's delay", End::Return, 20},
      {"calls pthread_exit", End::Exit, 0},
      {"calls pthread_exit after the child's delay", End::Exit, 20},
      {"is cancelled", End::Cancel, 0},
      {"is cancelled, delayed or in its routine", End::Cancel, 20},
  };
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thread run{c.end, pipeFds[0]};
    void* seen = nullptr;  // the creation went through the test programs' pthread_create
    {
      fwtest::ScopedThreadDelay delay({0, c.childMs, false, [&](void* arg) { seen = arg; }});
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, nullptr, routine, &run), 0);
      if (c.end == End::Cancel) {
        EXPECT_EQ(pthread_cancel(thread), 0);
      }
      void* value = nullptr;
      ASSERT_EQ(pthread_join(thread, &value), 0);
      if (c.end == End::Cancel) {
        EXPECT_EQ(value, PTHREAD_CANCELED);
      } else {
        EXPECT_TRUE(run.ran.load());
        EXPECT_EQ(value, &run.value);
      }
    }
    EXPECT_EQ(seen, &run);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
