// Backup figures, printed: a full backup job over a 10-column table of
// 1,000,000 rows through dorvan-gateway (the embedded page), as rows per
// second written into the volume; the volume downloaded in chunks of
// 1,000,000 bytes over loopback, as MB/s; against `sqlite3 .dump` of the same
// table in the same run. Each figure is the median of DORVAN_BENCH_RUNS runs
// (default 3).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/gateway_process.h"
#include "util/scramble.h"
#include "util/text.h"
#include "../common/bench_runs.h"
#include "../common/bench_post.h"
#include "../common/bench_table.h"

using namespace dorvan;
using bench::Clock;
using bench::Median;
using bench::Poster;
using bench::Seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 1000000;

// Returns the line after a "[name]\r\n" header, or empty when the header is absent. The 4 skips
// the two brackets and the CRLF, so "[next_resume_from]\r\n1000000\r\n" gives "1000000"; with no
// closing CRLF the rest of the text is returned.
std::string SectionValue(const std::string& text, const std::string& name) {
  auto p = text.find("[" + name + "]\r\n");
  if (p == std::string::npos) return {};
  p += name.size() + 4;
  return text.substr(p, text.find("\r\n", p) - p);
}

// Reads the whole file in 64 KiB pieces; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& p) {
  std::string s;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return s;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

int main() {
  // Run count from DORVAN_BENCH_RUNS, defaulting to 3.
  const int runs = bench::RunsFromEnv(3);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test::GatewayProcess gw;  // its default web.config: no compression
  const fs::path dbPath = gw.folder() / "bench.sqlite";
  // Builds table R with kRows rows in the gateway's folder, once for all runs.
  bench::CreateBenchTable(dbPath.string(), kRows);
  const fs::path backups = gw.folder() / "backups";
  const std::string url = gw.EmbeddedUrl();
  Poster poster;

  std::vector<double> jobSeconds, downloadSeconds, dumpSeconds;
  long long volumeBytes = 0, dumpBytes = 0;
  for (int run = 0; run < runs; ++run) {
    // Clears earlier volumes so the listing below shows only this run's volume.
    fs::remove_all(backups);
    // (a) a full job: every row of R into one volume.
    auto t0 = Clock::now();
    // The timed job includes the init_backup_progress call as well as backup_database.
    poster.Post(url, "init_backup_progress", {{"backup_dir", "backups"}, {"workstation_id", "bench"}});
    std::string answer = poster.Post(url, "backup_database",
                                     {{"backup_dir", "backups"}, {"workstation_id", "bench"}, {"session_str", ""}});
    auto t1 = Clock::now();
    // A job counts as successful only if its answer carries a [database_backup] section.
    if (answer.find("[database_backup]") == std::string::npos) {
      std::fprintf(stderr, "backup failed: %s\n", answer.substr(0, 300).c_str());
      return 1;
    }
    jobSeconds.push_back(Seconds(t0, t1));

    // (b) the volume downloaded chunk by chunk, decoded and joined.
    std::string listing = poster.Post(url, "get_db_backups", {{"backup_dir", "backups"}});
    std::smatch m;
    // Captures the volume's file name (up to the '|') and its byte size from the first matching
    // listing entry.
    if (!std::regex_search(listing, m, std::regex("(bench_JOB=[^|]+)\\|(\\d+)"))) {
      std::fprintf(stderr, "no volume listed: %s\n", listing.c_str());
      return 1;
    }
    const std::string fn = m[1];
    volumeBytes = std::stoll(m[2]);
    std::string joined;
    joined.reserve(static_cast<size_t>(volumeBytes));
    auto t2 = Clock::now();
    long long offset = 0;
    while (offset < volumeBytes) {
      std::string a = poster.Post(url, "download_backup_file",
                                  {{"backup_dir", "backups"}, {"fn", fn}, {"resume_from", std::to_string(offset)}});
      long long next = 0;
      // If the value is missing or unparsable, next stays 0, so the check below rejects the chunk;
      // that check also stops a loop whose offset would not advance.
      TryParseInt64(SectionValue(a, "next_resume_from"), next);
      auto p = a.find("[chunk]\r\n");
      if (p == std::string::npos || next <= offset) {
        std::fprintf(stderr, "bad chunk at %lld\n", offset);
        return 1;
      }
      // Nine is the length of "[chunk]\r\n"; the hex runs from there to the end of the answer.
      const char* hex = a.data() + p + 9;
      // Two hex characters per byte; an odd trailing character is dropped.
      const size_t n = (a.size() - p - 9) / 2;
      for (size_t i = 0; i < n; ++i) {
        // Expects the digits 0-9 and uppercase A-F, so "0A" becomes 0 << 4 | 10 = 10.
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        joined.push_back(static_cast<char>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1])));
      }
      offset = next;
    }
    auto t3 = Clock::now();
    downloadSeconds.push_back(Seconds(t2, t3));
    // The check against the server's file on disk runs after the timed section, so it does not
    // count toward download time.
    if (joined != ReadFile(backups / fn)) {
      std::fprintf(stderr, "the downloaded volume differs from the server's\n");
      return 1;
    }

    // (c) the yardstick: sqlite3 writing the same table as SQL text.
    const fs::path dump = gw.folder() / "dump.sql";
    // Dumps only table R, as SQL text, into dump.sql.
    std::string cmd = "sqlite3 '" + dbPath.string() + "' '.dump R' > '" + dump.string() + "'";
    auto t4 = Clock::now();
    // A failed dump is reported, but its time is still recorded.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
    auto t5 = Clock::now();
    dumpSeconds.push_back(Seconds(t4, t5));
    // The size kept is the last run's dump size, just as volumeBytes holds the last run's volume
    // size.
    dumpBytes = static_cast<long long>(fs::file_size(dump));
    fs::remove(dump);
  }

  const double job = Median(jobSeconds), download = Median(downloadSeconds), dump = Median(dumpSeconds);
  std::printf("backup job, %d rows x 10 columns (median of %d runs):\n", kRows, runs);
  std::printf("  full job (init + backup_database): %.2f s, %.0f rows/s, volume %.1f MB (%.1f MB/s written)\n", job,
              kRows / job, volumeBytes / 1e6, volumeBytes / 1e6 / job);
  std::printf("  sqlite3 .dump of the same table:   %.2f s, %.0f rows/s, %.1f MB\n", dump, kRows / dump,
              dumpBytes / 1e6);
  std::printf("  ratio job / sqlite3 .dump: %.2f\n", job / dump);
  std::printf("  download in 1,000,000-byte chunks over loopback: %.2f s, %.1f MB/s of volume (%lld requests)\n",
              download, volumeBytes / 1e6 / download, (volumeBytes + 999999) / 1000000);
  return 0;
}
