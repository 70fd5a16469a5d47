// The main of the window benchmarks: the benchmarks named on the command
// line, then the program's own close-down (window, services, settings).
#pragma once

#include <benchmark/benchmark.h>

namespace fwbench {

inline int runThen(int argc, char** argv, void (*closeDown)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  closeDown();
  return 0;
}

}  // namespace fwbench
