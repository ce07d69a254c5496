// A program that stands in for one the workbench starts (the compare
// program, the text editor): a shell script that writes the arguments it got,
// one per line, to a record file. The record appears whole (renamed into
// place) once the program is done, so a test waits for it to exist.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::test {

// The script, named `name` (blanks allowed) in the folder.
inline std::filesystem::path RecordingProgram(const TempDir& dir, const std::filesystem::path& record,
                                              const std::string& name = "record args") {
  const std::string r = record.string();
  const std::filesystem::path script = dir.Write(
      name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + r + ".part'\nmv '" + r + ".part' '" + r +
                "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// The recorded arguments; waits for the detached program (a minute at most).
inline std::vector<std::string> WaitForRecord(const std::filesystem::path& record) {
  for (int i = 0; i < 1200 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return std::filesystem::exists(record) ? SplitTextLines(ReadFileBytes(record)) : std::vector<std::string>{};
}

}  // namespace dorvan::test
