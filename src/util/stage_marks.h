// Stage marks for measuring a whole process from outside: with the environment
// variable DORVAN_STAGES set, each mark writes "stage NAME NANOSECONDS" (the
// wall clock) to standard error; otherwise a mark costs one flag test.
#pragma once

namespace dorvan {

void StageMark(const char* name);

}  // namespace dorvan
