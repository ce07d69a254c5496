// Lexes a large script made of the sample T-SQL scripts, repeated, and prints
// the throughput of the token walk without a vector, of Tokenize and of the
// GO batch split. Completion lexes the editor text on every keystroke.
//
//   bench_sql_lexer [SIZE_MB] [SAMPLES_FOLDER]     (defaults: 50 MB, the shared samples)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sql/batches.h"
#include "sql/lexer.h"
#include "../common/throughput.h"

namespace fs = std::filesystem;
using namespace dorvan::sql;

using dorvan::bench::Throughput;

namespace {

// The files are sorted so that the script, and so every figure, is the same from run to run. The
// "GO" line after each file makes it a separate batch for SplitBatches.
std::string Scripts(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().extension() == ".sql") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    all += s.str();
    all += "\nGO\n";
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // atoll gives 0 for text that is not a number, and the check below rejects it.
  const long long sizeMb = argc > 1 ? std::atoll(argv[1]) : 50;
  // DORVAN_SAMPLES_DIR has to be defined when this file is compiled.
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(DORVAN_SAMPLES_DIR) / "tsql";
  if (sizeMb <= 0 || !fs::is_directory(folder)) {
    std::fprintf(stderr, "usage: bench_sql_lexer [SIZE_MB] [SAMPLES_FOLDER]  (no folder %s)\n", folder.c_str());
    return 2;
  }
  const std::string one = Scripts(folder);
  if (one.empty()) {
    std::fprintf(stderr, "no .sql files in %s\n", folder.c_str());
    return 1;
  }
  std::string text;
  // Whole copies are appended until the size is reached, so the text can be up to one.size() - 1
  // bytes over the target; the reserve covers that overshoot. For example, a 50 MB target with 300
  // KB of samples ends somewhere in [50 MB, 50 MB + 300 KB).
  text.reserve(static_cast<size_t>(sizeMb) * 1024 * 1024 + one.size());
  while (text.size() < static_cast<size_t>(sizeMb) * 1024 * 1024) text += one;

  size_t tokens = 0, vectorTokens = 0, batches = 0;
  // Counts tokens as Next hands them out, without storing any, to time the lexer alone.
  double walk = Throughput(text.size(), [&] {
    Lexer lx(text);
    Token t;
    size_t n = 0;
    while (lx.Next(t)) ++n;
    return n;
  }, tokens);
  double vec = Throughput(text.size(), [&] { return Tokenize(text).size(); }, vectorTokens);
  std::vector<Token> reused;
  size_t reusedTokens = 0;
  // The same vector is passed on every round, unlike the line above, which makes a new one each
  // time.
  double reuse = Throughput(text.size(), [&] {
    Tokenize(text, reused);
    return reused.size();
  }, reusedTokens);
  double split = Throughput(text.size(), [&] { return SplitBatches(text).size(); }, batches);

  std::printf("script: %.1f MB (%zu bytes of samples repeated), %zu tokens, %.1f bytes a token, %zu batches\n",
              static_cast<double>(text.size()) / (1024.0 * 1024.0), one.size(), tokens,
              static_cast<double>(text.size()) / static_cast<double>(tokens), batches);
  std::printf("%-28s %10.0f MB/s\n", "Lexer::Next walk", walk);
  std::printf("%-28s %10.0f MB/s\n", "Tokenize (vector)", vec);
  std::printf("%-28s %10.0f MB/s\n", "Tokenize (reused vector)", reuse);
  std::printf("%-28s %10.0f MB/s\n", "SplitBatches", split);
  // Exits with 1 unless the walk and both Tokenize calls produce the same token count.
  return tokens == vectorTokens && tokens == reusedTokens ? 0 : 1;
}
