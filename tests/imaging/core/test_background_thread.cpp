// Thread priorities of the imaging work: background threads below the UI
// thread, the refining frame just below it and ahead of the background, and
// the threads a refining thread starts at its level.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "imaging/core/isBackgroundThread.h"

using namespace isImageSDK;

namespace {

int niceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

// The nice value a thread ends with after `first` ran in its starter and
// `then` ran in the thread itself (the starter is a thread of its own).
int niceAfter(const std::function<void()>& first, const std::function<void()>& then) {
  int result = 0;
  std::thread starter([&] {
    first();
    std::thread inner([&] {
      then();
      result = niceOfThisThread();
    });
    inner.join();
  });
  starter.join();
  return result;
}

}  // namespace

TEST(ThreadPriority, RefiningWorkRunsJustBelowTheUiAndAheadOfTheBackground) {
  const int ui = niceOfThisThread();
  if (ui + 10 > 19) GTEST_SKIP() << "the process already runs at nice " << ui;
  auto nothing = [] {};
  struct Case {
    const char* name;
    std::function<void()> starter, thread;
    int expected;  // above the UI thread's level
  };
  const Case cases[] = {
      {"background thread", nothing, runAsBackgroundThread, 10},
      {"refining thread", nothing, runAsRefiningThread, 1},
      // The ray-cast workers of a fine frame ask for the background as every
      // worker does; they work for the refining frame.
      {"worker of a refining thread", runAsRefiningThread, runAsBackgroundThread, 1},
      {"worker of a background thread", runAsBackgroundThread, runAsBackgroundThread, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(niceAfter(c.starter, c.thread), ui + c.expected) << c.name;
  // Callbacks that ask for the background may also run on the UI thread.
  runAsBackgroundThread();
  EXPECT_EQ(niceOfThisThread(), ui) << "the UI thread's own level stays";
}
