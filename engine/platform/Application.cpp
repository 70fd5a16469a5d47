/*
 * Keeps a process-wide pointer to the most recently constructed Application and drives the
 * engine's lifetime through it. run() sets the GL attributes and calls the launch hook, then runs
 * frames until the loop returns. After that it purges the Director's scenes, calls the exit hook
 * and ends the Director. The frame loop is either one hook shared by every instance through
 * setFrameLoop, or a headless loop paced by the Director's animation interval. openURL hands http,
 * https and file URLs to xdg-open in a child process and reaps it on a detached thread, so the
 * caller never waits for the browser.
 */
#include "engine/platform/Application.h"

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/base/Director.h"
#include "engine/base/ccLog.h"

extern char** environ;

NS_CC_BEGIN

namespace {
// Atomic so getInstance can be called from any thread; it holds whichever instance was constructed
// last.
std::atomic<Application*> g_application{nullptr};
Application::FrameLoop& frameLoopHook() {
  // Allocated once and never deleted, so the hook is still valid during static destruction, when a
  // destructor might query or call it.
  static Application::FrameLoop* hook = new Application::FrameLoop;
  return *hook;
}
}  // namespace

// A second Application replaces the first as the registered instance.
Application::Application() { g_application.store(this); }

Application::~Application() {
  Application* self = this;
  // Clears the registration only when it still points here, so destroying an older instance never
  // unregisters a newer one.
  g_application.compare_exchange_strong(self, nullptr);
}

Application* Application::getInstance() { return g_application.load(); }

void Application::setFrameLoop(FrameLoop loop) { frameLoopHook() = std::move(loop); }

bool Application::hasFrameLoop() { return static_cast<bool>(frameLoopHook()); }

int Application::run() {
  initGLContextAttrs();
  // A failed launch returns 1 before any frame runs and without calling applicationWillExit.
  if (!applicationDidFinishLaunching()) return 1;
  Director* director = Director::getInstance();
  director->setFrameLoopRunning(true);
  runFrameLoop();
  director->setFrameLoopRunning(false);
  // Screens clean up while the services they reach still exist.
  director->purgeScenes();
  applicationWillExit();
  Director::getInstance()->end();
  return 0;
}

void Application::runFrameLoop() {
  if (frameLoopHook()) {
    // The hook owns the whole loop; when it returns, run() goes on with shutdown.
    frameLoopHook()(this);
    return;
  }
  // Headless: frames at the animation interval until the end is requested.
  Director* director = Director::getInstance();
  auto next = std::chrono::steady_clock::now();
  while (!director->isQuitRequested()) {
    director->mainLoop();
    // Each deadline advances from the previous deadline, not from now, so sleep overshoot does not
    // add up; at an interval of 1/60 s the deadlines stay 16.67 ms apart.
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(director->getAnimationInterval()));
    const auto now = std::chrono::steady_clock::now();
    // If a frame takes 50 ms at a 16.7 ms interval, next is reset to now, so the loop runs one
    // frame at once instead of three back to back.
    if (next < now) next = now;  // fell behind: no burst of catch-up frames
    std::this_thread::sleep_until(next);
  }
}

void Application::setAnimationInterval(float interval) {
  Director::getInstance()->setAnimationInterval(interval);
}

LanguageType Application::getCurrentLanguage() { return languageTypeFromLocale(currentLocaleName()); }

const char* Application::getCurrentLanguageCode() { return languageCode(getCurrentLanguage()); }

bool Application::openURL(const std::string& url) {
  std::string scheme;
  size_t colon = url.find(':');
  // A URL without a colon keeps an empty scheme and is refused; the scheme is lower-cased so
  // "HTTPS:" is accepted.
  if (colon != std::string::npos) scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https" && scheme != "file") {
    log("openURL: refusing '%s'", url.c_str());
    return false;
  }
  // The thread that reaps the browser's launcher is started first: a
  // launcher that nobody could reap is never started.
  struct Reaping {
    std::mutex mutex;
    std::condition_variable given;
    bool set = false;
    pid_t pid = -1;  // stays -1 when the launcher could not be started
  };
  auto reaping = std::make_shared<Reaping>();
  try {
    std::thread([reaping] {
      pid_t pid;
      {
        std::unique_lock<std::mutex> lock(reaping->mutex);
        // The predicate covers spurious wakeups and a notify that arrives before the wait starts.
        reaping->given.wait(lock, [&] { return reaping->set; });
        pid = reaping->pid;
      }
      if (pid <= 0) return;
      int status = 0;
      // Retries only on EINTR; the status is discarded, because reaping only keeps the finished
      // launcher from lingering as a zombie.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    log("openURL: cannot start a thread to wait for xdg-open (%s)", e.what());
    return false;
  }
  // Must run exactly once on every path after the thread starts, or the detached thread waits
  // forever; both the failure and the success branch call it.
  auto handOver = [&reaping](pid_t pid) {
    std::lock_guard<std::mutex> lock(reaping->mutex);
    reaping->pid = pid;
    reaping->set = true;
    reaping->given.notify_one();
  };
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // The browser gets only the standard descriptors (it may outlive us and
  // must not keep our listening socket).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // closefrom_np is a glibc extension that closes every descriptor above stderr in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // posix_spawnp searches PATH and reports failure through its return value, not errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    handOver(-1);
    log("openURL: cannot start xdg-open (error %d)", rc);
    return false;
  }
  // Reaped without blocking the caller.
  handOver(pid);
  // True means xdg-open started, not that a browser opened the URL.
  return true;
}

NS_CC_END
