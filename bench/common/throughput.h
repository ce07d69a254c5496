// The best of five runs of a piece of work over `bytes` bytes, in MB/s.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>

namespace dorvan::bench {

// `result` gets what the last run answered (to check the runs agree).
inline double Throughput(size_t bytes, const std::function<size_t()>& run, size_t& result) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    result = run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / best;
}

}  // namespace dorvan::bench
