/*
 * Writes a wall-clock mark to standard error when DORVAN_STAGES is set.
 */
#include "util/stage_marks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace dorvan {

namespace {

bool StagesWanted() {
  // The variable is read once, at the first mark.
  static const bool wanted = std::getenv("DORVAN_STAGES") != nullptr;
  return wanted;
}

}  // namespace

void StageMark(const char* name) {
  if (!StagesWanted()) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "stage %s %lld\n", name, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

}  // namespace dorvan
