// Shared by the benchmarks that drive the program's window frame by frame:
// waiting on frames, and the main that runs the named benchmarks and then
// closes the program down (window, services, settings).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "engine/cocos2d.h"

namespace fwbench {

// Steps frames until the condition holds; false once `seconds` have passed.
inline bool stepUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    cocos2d::Director::getInstance()->stepFrame();
  }
  return true;
}

inline int runThen(int argc, char** argv, void (*closeDown)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  closeDown();
  return 0;
}

}  // namespace fwbench
