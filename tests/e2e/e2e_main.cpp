// The entry of every end-to-end program: the virtual screen of the size the
// run is for (FW_E2E_SCREEN), then the scenarios.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "e2e/e2e_scenario.h"
#include "support/app_driver.h"

bool fwtest::e2eNoDisplay = false;

namespace {

// A crash of a scenario (or of a launch run in a fresh process) leaves its
// stack on standard output, which the tests never capture: the log of a run
// shows where it happened. Only async-signal-safe calls; the signal is then
// raised again with its default action.
void onFatalSignal(int signal) {
  char head[64] = "\n*** fatal signal ";
  const size_t at = std::strlen(head);
  head[at] = static_cast<char>('0' + signal / 10);
  head[at + 1] = static_cast<char>('0' + signal % 10);
  std::strcpy(head + at + 2, ", stack:\n");
  if (write(STDOUT_FILENO, head, std::strlen(head)) < 0) {}
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDOUT_FILENO);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void reportFatalSignals() {
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside the handler
  // A handler already there (a sanitizer's, with its fuller report) stays.
  for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) std::signal(signal, onFatalSignal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  reportFatalSignals();
  ::testing::InitGoogleTest(&argc, argv);
  setenv("FW_XVFB_SCREEN", FW_E2E_SCREEN, 1);
  if (!GTEST_FLAG_GET(list_tests)) fwtest::e2eNoDisplay = fwtest::startDisplay(argc, argv);
  return RUN_ALL_TESTS();
}
