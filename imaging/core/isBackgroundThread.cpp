#include "imaging/core/isBackgroundThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace isImageSDK {

void runAsBackgroundThread() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  const int now = getpriority(PRIO_PROCESS, tid);
  if (now < 10) setpriority(PRIO_PROCESS, tid, 10);
}

}  // namespace isImageSDK
