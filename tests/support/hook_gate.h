// A gate for a test hook: the thread that reaches the hook (a loading job, an
// import) says it is there and waits until the test opens the gate; the test
// waits for it to arrive, does what must happen at that point, and opens it.
// The gate opens when destroyed too, so a failed assertion never leaves the
// held thread waiting.
#pragma once

#include <condition_variable>
#include <mutex>

namespace fwtest {

class HookGate {
 public:
  ~HookGate() { open(); }
  // On the held thread: says it is here, then waits until opened.
  void hold() {
    std::unique_lock<std::mutex> lock(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool reached() {
    std::lock_guard<std::mutex> lock(m_);
    return reached_;
  }
  // On the test's thread, when it steps no frames meanwhile.
  void waitUntilReached() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return reached_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

}  // namespace fwtest
