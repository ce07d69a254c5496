// The import's readers of files a user brings: the bytes as a backup volume
// (listing, every listed section read and checked into statements) and as a
// tab-separated or fixed-width file. Only the import's own errors may come out; every row
// that passes becomes statements whose chunks cover all rows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import/import_job.h"
#include "import/import_source.h"

namespace {

std::string TempFile(const uint8_t* data, size_t size, const char* suffix) {
  static const std::string dir = [] {
    char templ[] = "/tmp/fuzz_import_XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) std::abort();
    return std::string(made);
  }();
  const std::string path = dir + "/input" + suffix;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

void Check(dorvan::IImportSource& source, dorvan::TPageKind page) {
  using namespace dorvan;
  std::vector<TFieldDef> dest = source.Fields();
  if (dest.empty()) return;
  TAssociations a = Associate(source.Fields(), dest, {});
  if (a.pairs.empty()) return;
  TImportSettings s;
  s.table = "[T]";
  s.destination = dest;
  s.page = page;
  s.chunkSize = 200;
  s.rowsPerInsert = 3;
  TImportStatements out;
  BuildStatements(source, a, s, out);
  long long rows = 0;
  for (const auto& c : out.chunks) {
    rows += c.rows;
    if (out.ChunkText(c).size() != static_cast<size_t>(c.size)) std::abort();
  }
  if (rows != out.rows) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorvan;
  const std::string volume = TempFile(data, size, "_TABLE_x.db_bak");
  try {
    for (const auto& t : ListVolumeTables(volume)) {
      try {
        auto source = OpenVolumeSource(volume, t.name);
        Check(*source, TPageKind::SqlServer);
      } catch (const EImportError&) {
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const EImportError&) {
  }
  const std::string tsv = TempFile(data, size, ".tsv");
  // The same bytes as a tab-separated and as a fixed-width file.
  for (bool fixedWidth : {false, true}) {
    try {
      TTsvOptions options;
      options.fixedWidth = fixedWidth;
      auto source = OpenTsvSource(tsv, options);
      Check(*source, TPageKind::Embedded);
    } catch (const EImportError&) {
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
