// Extracting a backup volume into a new SQLite file: rows per second next to
// the sqlite3 shell's ".import" of the same rows as TSV, the two run in turn
// (ours, the shell, ours, ...) with the median of the ratios, and the peak
// memory of the extraction for volumes of growing size (it should stay flat).
//
//   bench_backup_extract [ROWS [FOLDER]]     (default 1000000 rows, a temporary folder)
//   DORVAN_BENCH_RUNS=N                      pairs to run (default 3)
//   DORVAN_BENCH_ONLY_OURS=1                 the extraction only, once (for a profiler)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../common/bench_runs.h"
#include "backup/volume_export.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Column descriptors of the single table Big, tab-separated as name:type:size; Row writes its ten
// values in this order.
const char* const kHeader =
    "id:int:4\tname:nvarchar:50\tqty:int:4\tborn:datetime:8\tprice:float:8\tcity:nvarchar:40\t"
    "note:nvarchar:100\tcode:varchar:10\tflag:bit:1\tremark:nvarchar:200";

// Row i, escaped as the gateway writes it; `tsv` gets the same values for sqlite3.
void Row(long long i, std::string& volume, std::string& tsv) {
  // Row 1, for example, gives 1, name 1, 1, 2024-02-02 10:01:00.000, 1.25, city 1, a note for row
  // 1, C1, 1 and the remark for row 1. The month cycles 1..12 and the day 1..28, so every date
  // exists. The volume line ends in CRLF, the TSV line in LF.
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer,
                              "%lld\tname %lld\t%lld\t2024-%02lld-%02lld 10:%02lld:00.000\t%lld.25\tcity %lld\t"
                              "a note for row %lld\tC%lld\t%lld\tremark text that is a little longer, row %lld",
                              i, i, i % 1000, i % 12 + 1, i % 28 + 1, i % 60, i % 100000, i % 500, i, i % 9999,
                              i % 2, i);
  volume.append(buffer, static_cast<size_t>(n)).append("\r\n");
  tsv.append(buffer, static_cast<size_t>(n)).append("\n");
}

// Writes the volume's sections, with the row count in its ranges and index, around the rows. With
// tsvFile it also writes a TSV whose first line of names the shell import skips.
void WriteVolume(const fs::path& volume, const fs::path* tsvFile, long long rows) {
  std::ofstream v(volume, std::ios::binary);
  std::ofstream t;
  if (tsvFile) {
    t.open(*tsvFile, std::ios::binary);
    t << "id\tname\tqty\tborn\tprice\tcity\tnote\tcode\tflag\tremark\n";
  }
  v << "[export start date/time]\r\n2024-01-01 00:00:00.000\r\n\r\n[job id]\r\n00001\r\n\r\n"
       "[list of tables]\r\nBig\r\n\r\n\r\n[table details]\r\nBig: none .. "
    << rows << "\r\n\r\n[table.field: from .. to]\r\n...[Big].id: >none .. <=" << rows << "\r\n\r\n[Big]\r\n"
    << kHeader << "\r\n//id: none.." << rows << "\r\n";
  std::string vb, tb;
  for (long long i = 1; i <= rows; ++i) {
    Row(i, vb, tb);
    // Rows are written out in chunks of just over 1 MiB, so generating large volumes takes bounded
    // memory; the remainder is written after the loop.
    if (vb.size() > (1 << 20)) {
      v << vb;
      if (tsvFile) t << tb;
      vb.clear();
      tb.clear();
    }
  }
  v << vb << "\r\n\r\n[next_session_info]\r\n...[job_id]\r\n...00001\r\n...[Big]\r\n...id=" << rows
    << "\r\n\r\n\r\n[index]\r\nBig|" << rows << "\r\n\r\n";
  if (tsvFile) t << tb;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The extraction in a child process: its peak resident memory in KiB.
long PeakKiB(const fs::path& volume, const fs::path& db) {
  // The extraction runs in a forked child, so ru_maxrss counts only its own pages and not the
  // parent's volume writing or earlier runs. _exit ends the child without running the parent's
  // exit-time cleanup.
  const pid_t pid = fork();
  if (pid == 0) {
    const auto r = dorvan::ExportVolumeToMdb(volume.string(), db.string());
    _exit(r.Written ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  // wait4 fills in the child's resource usage; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  // Without FOLDER, the folder is a temporary one named by the process id and removed at the end;
  // a given FOLDER is kept.
  fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench_backup_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path volume = folder / "bench_JOB=00001_x.db_bak";
  const fs::path tsv = folder / "big.tsv";
  WriteVolume(volume, &tsv, rows);
  std::cout << "volume: " << rows << " rows, 10 columns, " << fs::file_size(volume) / (1024 * 1024) << " MiB\n";

  const fs::path db = folder / "extract.sqlite";
  auto extract = [&]() -> double {
    // Every run starts with no database file, so each run does the same work.
    fs::remove(db);
    const auto t0 = Clock::now();
    const auto result = dorvan::ExportVolumeToMdb(volume.string(), db.string());
    const double s = Seconds(t0);
    // Any unwritten row counts as failure, so no timing is printed for a partial extraction.
    if (!result.Written || result.RowsNotWritten != 0) {
      std::cerr << "extraction failed: " << result.Problem << "\n";
      std::exit(1);
    }
    return s;
  };
  if (std::getenv("DORVAN_BENCH_ONLY_OURS")) {
    const double ours = extract();
    std::printf("ExportVolumeToMdb: %.2f s, %.0f rows/s\n", ours, static_cast<double>(rows) / ours);
    if (argc <= 2) fs::remove_all(folder);
    return 0;
  }

  const fs::path shellDb = folder / "import.sqlite";
  // The shell builds the same ten-column table with id as primary key, then imports the TSV in tab
  // mode, where --skip 1 drops its line of names.
  const std::string command =
      "sqlite3 '" + shellDb.string() +
      "' 'create table Big (id INTEGER, name TEXT, qty INTEGER, born TEXT, price REAL, city TEXT, note TEXT, "
      "code TEXT, flag INTEGER, remark TEXT, primary key (id))' '.mode tabs' '.import --skip 1 " +
      tsv.string() + " Big'";
  auto shell = [&]() -> double {
    fs::remove(shellDb);
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::cerr << "sqlite3 .import failed (is the sqlite3 shell installed?)\n";
      std::exit(1);
    }
    return Seconds(t0);
  };
  std::vector<double> ratios, oursTimes, shellTimes;
  const int runs = dorvan::bench::RunsFromEnv(3);
  // Each pair times the two back to back, so drift in machine load affects both alike. RunsFromEnv
  // answers at least 1, so min_element and max_element below always find an element.
  for (int run = 1; run <= runs; ++run) {
    const double ours = extract();
    const double direct = shell();
    oursTimes.push_back(ours);
    shellTimes.push_back(direct);
    // Above 1 means the extraction took longer: 3.0 s against 2.0 s prints 1.50x.
    ratios.push_back(ours / direct);
    std::printf("pair %d: ExportVolumeToMdb %.2f s (%.0f rows/s), sqlite3 .import %.2f s: %.2fx its time\n", run, ours,
                static_cast<double>(rows) / ours, direct, ours / direct);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // An even count averages the middle two: times 1, 2, 3 and 4 give 2.5.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("median: ours %.2f s (%.2f..%.2f), sqlite3 %.2f s (%.2f..%.2f), ratio %.2fx (%.2f..%.2f)\n",
              median(oursTimes), *std::min_element(oursTimes.begin(), oursTimes.end()),
              *std::max_element(oursTimes.begin(), oursTimes.end()), median(shellTimes),
              *std::min_element(shellTimes.begin(), shellTimes.end()),
              *std::max_element(shellTimes.begin(), shellTimes.end()), median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

  std::cout << "peak memory of the extraction (its own process):\n";
  // Three sizes, 100000, 500000 and 1000000 rows for the default, show whether the peak grows with
  // the volume.
  for (long long n : {rows / 10, rows / 2, rows}) {
    const fs::path v = folder / ("mem_JOB=00001_" + std::to_string(n) + ".db_bak");
    WriteVolume(v, nullptr, n);
    const fs::path d = folder / "mem.sqlite";
    fs::remove(d);
    const long kib = PeakKiB(v, d);
    std::printf("  %9lld rows, %5lld MiB volume: %6.1f MiB peak\n", n,
                static_cast<long long>(fs::file_size(v) / (1024 * 1024)), kib / 1024.0);
    fs::remove(v);
  }
  if (argc <= 2) fs::remove_all(folder);
  return 0;
}
