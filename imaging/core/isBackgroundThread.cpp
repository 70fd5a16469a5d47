#include "imaging/core/isBackgroundThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace isImageSDK {

namespace {

constexpr int kBackgroundNice = 10;
constexpr int kRefiningNice = 1;

id_t threadId() { return static_cast<id_t>(syscall(SYS_gettid)); }

// The UI thread's level: the process's first thread.
int processNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())); }

}  // namespace

void runAsBackgroundThread() {
  thread_local bool placed = false;
  if (placed) return;
  placed = true;
  // Callers may run on any thread; the UI thread keeps its level.
  if (threadId() == static_cast<id_t>(getpid())) return;
  const int base = processNice();
  const int now = getpriority(PRIO_PROCESS, threadId());
  // Started by a refining thread: it works for that thread and keeps its level.
  if (now == std::min(base + kRefiningNice, 19)) return;
  const int wanted = std::min(base + kBackgroundNice, 19);
  if (now < wanted) setpriority(PRIO_PROCESS, threadId(), wanted);
}

void runAsRefiningThread() {
  thread_local bool placed = false;
  if (placed) return;
  placed = true;
  const int wanted = std::min(processNice() + kRefiningNice, 19);
  if (getpriority(PRIO_PROCESS, threadId()) != wanted) setpriority(PRIO_PROCESS, threadId(), wanted);
}

}  // namespace isImageSDK
