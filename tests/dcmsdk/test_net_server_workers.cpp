// The storage server's worker objects against the order of threads: the
// listener stores a worker's thread id into the worker after the thread has
// started, and a worker that has already served its association must still
// be there when it does. The program replaces the global operator new and
// delete to know which blocks have been freed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "support_net.h"
#include "tests/support/thread_delay.h"

using namespace nettest;

namespace {

// Blocks freed while the watch is on and not handed out again since.
struct FreedBlocks {
  struct Range {
    uintptr_t from, to;
  };
  static constexpr size_t kMax = 1 << 16;
  Range ranges[kMax];
  size_t count = 0;
  std::atomic<bool> watching{false};
  std::atomic_flag busy = ATOMIC_FLAG_INIT;

  void lock() {
    while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { busy.clear(std::memory_order_release); }

  // Before the block goes back to malloc (its size is readable only then).
  void freeing(void* p) {
    if (!p || !watching.load(std::memory_order_relaxed)) return;
    auto a = reinterpret_cast<uintptr_t>(p);
    size_t n = malloc_usable_size(p);
    lock();
    if (count < kMax) ranges[count++] = {a, a + n};
    unlock();
  }
  void allocated(void* p) {
    if (!p || !watching.load(std::memory_order_relaxed)) return;
    auto a = reinterpret_cast<uintptr_t>(p);
    uintptr_t end = a + malloc_usable_size(p);
    lock();
    for (size_t i = 0; i < count;) {
      if (ranges[i].from < end && a < ranges[i].to) ranges[i] = ranges[--count];
      else ++i;
    }
    unlock();
  }
  bool isFreed(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    lock();
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) found = ranges[i].from <= a && a < ranges[i].to;
    unlock();
    return found;
  }
  void watch(bool on) {
    lock();
    count = 0;
    watching.store(on);
    unlock();
  }
};

FreedBlocks g_freed;

}  // namespace

// The replacements free what they allocated themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_freed.allocated(p);
  return p;
}
void operator delete(void* p) noexcept {
  g_freed.freeing(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  g_freed.freeing(p);
  std::free(p);
}

namespace {

// The listener is held right after it has started a worker's thread, before
// it stores the thread's id into the worker, until the association has ended
// and the worker had every chance to go away.
TEST(NetServerWorkers, AWorkerOutlivesTheListenersHoldOnIt) {
  OwnServer srv;
  ASSERT_NE(srv.port, 0);
  std::atomic<bool> associationOver{false}, checked{false};
  std::atomic<int> held{0}, freedWhileHeld{0};
  g_freed.watch(true);
  {
    fwtest::ScopedThreadDelay delay({0, 0, true, [&](void* worker) {
                                       ++held;
                                       while (!associationOver.load()) std::this_thread::yield();
                                       // A worker deleted too early is gone a few milliseconds
                                       // after its association.
                                       for (int i = 0; i < 100 && !g_freed.isFreed(worker); ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                       if (g_freed.isFreed(worker)) ++freedWhileHeld;
                                       checked = true;
                                     }});
    EXPECT_EQ(runTool({"echoscu", "-aet", "TESTSCU", "-aec", "fernwick", "127.0.0.1", str(srv.port)}), 0);
    associationOver = true;
    while (!checked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_freed.watch(false);
  EXPECT_EQ(held.load(), 1);
  EXPECT_EQ(freedWhileHeld.load(), 0);
  // The listener goes on taking associations.
  EXPECT_EQ(runTool({"echoscu", "-aet", "TESTSCU", "-aec", "fernwick", "127.0.0.1", str(srv.port)}), 0);
}

}  // namespace
