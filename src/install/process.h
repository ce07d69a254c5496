// Starting other programs: always with an argument vector (no shell reads
// it, so a folder name with blanks or quotes stays one argument).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvan {

struct TProgramRun {
  // The exit status; -1 when the program could not be started, was killed or
  // ran past its time.
  int ExitCode = -1;
  std::string Output;  // its standard output
  bool TimedOut = false;
};

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments and
// waits for it: standard input and error go to /dev/null, standard output is
// captured. A program still running after `timeout` is killed.
TProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Starts argv[0] (a path) detached: in a session of its own, not a child of
// this process (it outlives the program and never becomes a zombie of it),
// with standard input and output on /dev/null, standard error written to
// `errorLog` (replaced; /dev/null when empty), and no other open file of this
// process. Throws std::runtime_error with the reason when it cannot be
// started (the program was not found or not executable, fork failed).
void StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& errorLog);

// The program a bare name stands for: the first executable file of that name
// in the folders of PATH; empty when none.
std::filesystem::path FindInPath(const std::string& name);

}  // namespace dorvan
