// How many times a benchmark repeats its measure: DORVAN_BENCH_RUNS when it
// is a positive number (fewer runs under a profiler, more for a steadier
// median), else the benchmark's own count.
#pragma once

#include <cstdlib>

namespace dorvan::bench {

inline int RunsFromEnv(int fallback) {
  const char* text = std::getenv("DORVAN_BENCH_RUNS");
  const int runs = text ? std::atoi(text) : 0;
  return runs > 0 ? runs : fallback;
}

}  // namespace dorvan::bench
