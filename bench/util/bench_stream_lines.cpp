// Reads a large UTF-8 file (with byte-order mark, CR LF lines) through
// TStreamLinesX in 1 MB blocks and prints the throughput and the peak memory.
//
//   bench_stream_lines [SIZE_MB] [FOLDER]     (defaults: 1024 MB, the temp folder)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/encoding.h"
#include "util/stream_lines.h"

namespace fs = std::filesystem;

namespace {

// Returns the kB number after "key:" in this process's status file, or -1 if no line starts with
// the key; atol skips the spaces before the number.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0) return std::atol(line.c_str() + k.size());
  return -1;
}

// Resets the peak resident size so the figure covers the read only.
void ResetPeak() {
  // Writing 5 to clear_refs sets VmHWM back to the current resident size, so the later peak
  // reflects the read and not the file generation above.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

}  // namespace

int main(int argc, char** argv) {
  const long long sizeMb = argc > 1 ? std::atoll(argv[1]) : 1024;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  if (sizeMb <= 0) {
    std::fprintf(stderr, "usage: bench_stream_lines [SIZE_MB] [FOLDER]\n");
    return 2;
  }
  // The process id in the name keeps runs that share a folder from overwriting each other's file.
  const fs::path file = folder / ("dorvan_bench_lines_" + std::to_string(::getpid()) + ".txt");
  // Whole chunks of just over 1 MB are written, so the file can pass this target by up to one
  // chunk; `written` keeps the exact size.
  const long long target = sizeMb * 1024 * 1024;

  // Tab-separated rows of mixed ASCII and multibyte text, as an import file.
  long long written = 0, rows = 0;
  {
    std::ofstream out(file, std::ios::binary);
    if (!out) {
      std::fprintf(stderr, "cannot create %s\n", file.c_str());
      return 1;
    }
    out << dorvan::kUtf8Bom;
    // Counts the three bytes of the byte-order mark, which the check at the end adds back.
    written = 3;
    std::string chunk;
    while (written < target) {
      chunk.clear();
      // Rows are appended until the chunk reaches at least 1 MiB, so no row is split across two
      // writes.
      while (chunk.size() < (1 << 20)) {
        chunk += std::to_string(rows);
        chunk += "\tcustomer name caf\xC3\xA9 \xE2\x82\xAC\t2024-01-31 23:59:58\t";
        chunk += std::to_string(rows * 7919 % 100000);
        chunk += ".25\tsome free text for the row\r\n";
        ++rows;
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += static_cast<long long>(chunk.size());
    }
  }

  ResetPeak();
  const long hwmBefore = StatusKb("VmHWM");
  const auto t0 = std::chrono::steady_clock::now();
  long long lines = 0, bytes = 0, blocks = 0;
  {
    // Reads in 1 MiB blocks, the block size that the "blocks of 1 MB" line reports.
    dorvan::TStreamLinesX reader(file.string(), false, 1 << 20);
    std::vector<std::string> block;
    while (reader.GetStreamLines(block)) {
      ++blocks;
      lines += static_cast<long long>(block.size());
      // The +2 adds back the CR LF that ends each generated row, so bytes + 3 equals the file size
      // only if the lines come back without their terminators and none is lost or cut.
      for (const auto& l : block) bytes += static_cast<long long>(l.size()) + 2;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long hwm = StatusKb("VmHWM");
  fs::remove(file);

  const double mb = static_cast<double>(written) / (1024.0 * 1024.0);
  const double mbps = mb / secs;
  std::printf("file: %.0f MB, %lld lines (%s), %lld blocks of 1 MB\n", mb, lines,
              lines == rows && bytes + 3 == written ? "all read" : "MISMATCH", blocks);
  std::printf("throughput: %.0f MB/s (target >= 500 MB/s: %s)\n", mbps, mbps >= 500 ? "met" : "MISSED");
  std::printf("peak memory (VmHWM): %.1f MB, before reading %.1f MB (target < 16 MB: %s)\n",
              hwm / 1024.0, hwmBefore / 1024.0, hwm < 16 * 1024 ? "met" : "MISSED");
  // The exit status depends only on the line count; a byte mismatch or a missed target is only
  // printed.
  return lines == rows ? 0 : 1;
}
