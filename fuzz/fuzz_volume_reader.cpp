// The backup volume reader, which reads volumes downloaded from a server. The
// sections it hands out hold as many rows as it counts, in several block
// sizes alike; a volume is written into SQLite exactly when it is complete,
// and an incomplete one leaves the database empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/volume_export.h"
#include "backup/volume_reader.h"

namespace {
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

struct Counter : dorvan::IVolumeVisitor {
  long long rows = 0, sections = 0, sectionRows = 0;
  bool BeginSection(const dorvan::TVolumeSection&) override {
    ++sections;
    sectionRows = 0;
    return true;
  }
  void Row(const dorvan::TVolumeSection&, const std::string& line) override {
    if (line.empty()) Broken("an empty line handed out as a row");
    ++rows;
    ++sectionRows;
  }
  void EndSection(const dorvan::TVolumeSection& s) override {
    if (s.Rows != sectionRows) Broken("a section's count differs from the rows handed out");
  }
};

const std::string& ScratchFile() {
  static const std::string path = "/tmp/fuzz_volume_" + std::to_string(getpid()) + ".db_bak";
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Counter small, large;
  const dorvan::TVolumeSummary a = dorvan::ReadVolume(ScratchFile(), &small, 16);
  const dorvan::TVolumeSummary b = dorvan::ReadVolume(ScratchFile(), &large, 1 << 16);
  if (a.Complete() != b.Complete() || a.Problem != b.Problem) Broken("the block size changed the verdict");
  if (small.rows != large.rows || a.Sections.size() != b.Sections.size()) Broken("the block size changed the rows");
  if (a.NextSessionLines != b.NextSessionLines || a.Index != b.Index) Broken("the block size changed the tail");
  const dorvan::TExportResult r = dorvan::ExportVolumeToMdb(ScratchFile(), ":memory:");
  if (r.Written != a.Complete()) Broken("written although incomplete, or not written although complete");
  if (!r.Written && !r.Tables.empty()) Broken("an incomplete volume reported tables");
  return 0;
}
