// pthread_create as every test program sees it: the system's (or the
// sanitizer's) call, with the delays and failures of thread_delay.h around
// it.
#include "thread_delay.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// A sanitizer build's own pthread_create; our definition below takes the
// name, so threads must still be started through it.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace fwtest {
namespace {

std::mutex g_mu;
std::shared_ptr<const ThreadDelay> g_delay;
std::atomic<bool> g_any{false};
std::once_flag g_envOnce;

void readEnvironment() {
  const char* env = std::getenv("FW_THREAD_DELAY");
  if (!env || !*env) return;
  ThreadDelay d;
  std::string s = env;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(pos, end - pos);
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "creator") d.creatorMs = std::atoi(value.c_str());
    else if (key == "child") d.childMs = std::atoi(value.c_str());
    else if (key == "only") d.onlyDcmtk = value == "dcmtk";
    pos = end + 1;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_delay) {
    g_delay = std::make_shared<const ThreadDelay>(std::move(d));
    g_any = true;
  }
}

std::shared_ptr<const ThreadDelay> current() {
  std::call_once(g_envOnce, readEnvironment);
  if (!g_any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  return g_delay;
}

bool startedByDcmtk(void* (*fn)(void*)) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(fn), &info) || !info.dli_fname) return false;
  return std::strstr(info.dli_fname, "libofstd") != nullptr || std::strstr(info.dli_fname, "dcmtk") != nullptr;
}

struct Start {
  void* (*fn)(void*);
  void* arg;
  int ms;
};

// The new thread's first function when it is to sleep before its routine.
// The routine may end the thread without coming back here (pthread_exit, as
// DCMTK's threads end, or a cancellation, also one during the sleep), so this
// frame must hold nothing AddressSanitizer tracks: the poisoned shadow of a
// frame that never returns stays on the stack, and the thread's teardown
// further down the same stack then hits it. Hence an uninstrumented frame of
// plain values and a plain nanosleep.
__attribute__((no_sanitize_address)) void* delayedStart(void* p) {
  auto* start = static_cast<Start*>(p);
  void* (*const fn)(void*) = start->fn;
  void* const arg = start->arg;
  timespec left{start->ms / 1000, (start->ms % 1000) * 1000000L};
  delete start;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return fn(arg);
}

std::mutex g_failMu;
ThreadFailure g_failure;
int g_failed = 0;
std::atomic<bool> g_failing{false};

// Whether this creation is one to fail (and counts it).
bool failsNow(void* (*fn)(void*)) {
  if (!g_failing.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_failMu);
  if (!g_failing.load() || (g_failure.onlyDcmtk && !startedByDcmtk(fn))) return false;
  if (g_failure.skip > 0) {
    --g_failure.skip;
    return false;
  }
  if (g_failure.count <= 0) return false;
  --g_failure.count;
  ++g_failed;
  return true;
}

CreateFn realCreate() {
  static CreateFn fn = [] {
    if (__interceptor_pthread_create) return static_cast<CreateFn>(&__interceptor_pthread_create);
    return reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  }();
  return fn;
}

}  // namespace

void setThreadDelay(ThreadDelay delay) {
  std::call_once(g_envOnce, [] {});
  std::lock_guard<std::mutex> lock(g_mu);
  g_delay = std::make_shared<const ThreadDelay>(std::move(delay));
  g_any = true;
}

void clearThreadDelay() {
  std::call_once(g_envOnce, [] {});
  std::lock_guard<std::mutex> lock(g_mu);
  g_delay.reset();
  g_any = false;
}

void setThreadFailure(ThreadFailure failure) {
  std::lock_guard<std::mutex> lock(g_failMu);
  g_failure = failure;
  g_failed = 0;
  g_failing = true;
}

void clearThreadFailure() {
  std::lock_guard<std::mutex> lock(g_failMu);
  g_failing = false;
}

int failedThreadCreations() {
  std::lock_guard<std::mutex> lock(g_failMu);
  return g_failed;
}

}  // namespace fwtest

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  using namespace fwtest;
  if (failsNow(fn)) return EAGAIN;
  CreateFn create = realCreate();
  std::shared_ptr<const ThreadDelay> d = current();
  if (!d || (d->onlyDcmtk && !startedByDcmtk(fn))) return create(thread, attr, fn, arg);
  int r;
  if (d->childMs > 0) {
    auto* s = new Start{fn, arg, d->childMs};
    r = create(thread, attr, delayedStart, s);
    if (r != 0) delete s;
  } else {
    r = create(thread, attr, fn, arg);
  }
  if (r == 0) {
    if (d->creatorMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d->creatorMs));
    if (d->afterCreate) d->afterCreate(arg);
  }
  return r;
}
