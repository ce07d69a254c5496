#include "gateway_page/modes/file_modes.h"

#include <algorithm>
#include <filesystem>

#include "gateway_page/backup/backup_paths.h"
#include "gateway_page/backup/volume_file.h"
#include "gateway_page/request/gateway_page.h"
#include "gateway_page/results/result_rendering.h"
#include "gateway_page/text/name_quoting.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {
// Rows of one table go to the file in pieces of about this size.
constexpr size_t kExportFlushBytes = 1 << 20;
}  // namespace

void ImportFile(GatewayPage& page, const StructureParams& p) {
  std::string name = Trim(ReplaceAll(p.empty() ? std::string() : p[0], "import_file", ""));
  if (name.empty()) page.EndWithOnly("error: usage: dorvan import_file file_name");
  // The file, its links followed, must lie inside the page folder.
  std::filesystem::path path, real;
  try {
    path = page.Context().PagePath(name);
    real = page.Context().ResolvedPagePath(name);
  } catch (const std::exception&) {
    page.EndWithOnly("error: import_file reads only files inside the page folder: " + name);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(real, ec))
    page.EndWithOnly("error: file not found: " + path.string());
  auto& running = page.importFiles;
  if (std::find(running.begin(), running.end(), real) != running.end())
    page.EndWithOnly("error: import_file: the script runs itself: " + path.string());
  if (running.size() >= kMaxImportFileDepth)
    page.EndWithOnly("error: import_file: scripts run inside one another deeper than " +
                    std::to_string(kMaxImportFileDepth) + " files: " + path.string());
  std::string text = page.Context().ReadPageFile(name);
  ReplaceAllInPlace(text, "INSERT INTO ", "--new command\r\nINSERT INTO ");
  running.push_back(real);
  page.ExecuteScript(text);
  running.pop_back();
}

void ExportEntireDatabase(GatewayPage& page, const StructureParams& p, const TableLister& listTables) {
  std::string alias = p.empty() ? std::string() : p[0];
  if (alias.empty())
    page.EndWithOnly("error: usage: dorvan export_database <export_alias>, e.g. m6");
  const PageRequest& request = page.Context().Request();
  std::string database = page.SqlConn().Database();
  for (char& c : database)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  std::string stamp = ReplaceAll(ReplaceAll(NowText(), ":", "_"), ".", "_");
  const std::string fileName = database + "_" + stamp + ".db_bak";
  std::filesystem::path folder;
  std::error_code ec;
  if (alias == "local") {
    // Where the backups go: gateways that share a backup root serve each
    // other's exports (download_backup_file, backup_dir naming this folder).
    folder = BackupRoot(request.settings.get(), request.folder) / "exports";
    if (std::filesystem::is_symlink(folder, ec))
      page.EndWithOnly("error: export_database writes into no link: " + folder.string() +
                       " is one, which the gateway does not follow");
    std::filesystem::create_directories(folder, ec);
  } else {
    // A folder below the page folder, named by the setting "export_alias_" + alias.
    std::string relative = Trim(request.settings ? request.settings->AppSetting("export_alias_" + alias) : std::string());
    if (relative.empty()) page.EndWithOnly("error: unknown export alias " + alias);
    relative = ReplaceAll(relative, "\\", "/");
    if (!EndsWith(relative, "/")) relative += "/";
    const std::string name = relative + fileName;
    // The file, its folder's links followed, must lie inside the page folder.
    try {
      page.Context().PagePath(name);
      folder = page.Context().ResolvedPagePath(name).parent_path();
    } catch (const std::exception&) {
      page.EndWithOnly("error: export_database writes only inside the page folder: " + name);
    }
  }
  // Written as "<name>.PART" and renamed when complete, under a name no other
  // export holds: a reader never sees half a file, and nothing is replaced.
  VolumeFile file;
  if (!file.CreateFree(folder, fileName))
    page.EndWithOnly("error: permission denied, while initializing file: " + (folder / fileName).string());
  struct RemoveUnlessDone {
    VolumeFile& file;
    bool done = false;
    ~RemoveUnlessDone() {
      if (done) return;
      file.Abandon();
      std::error_code e;
      std::filesystem::remove(file.Path(), e);
    }
  } cleanup{file};

  // Each part ends with an empty line.
  file.Write("[export start date/time]\r\n" + NowText() + "\r\n\r\n");
  std::vector<std::string> tables = listTables(page);
  file.Write("[list of tables]\r\n" + Join(tables, "\r\n") + (tables.empty() ? "" : "\r\n") + "\r\n\r\n");
  for (const auto& table : tables) {
    auto reader = page.QueryOrEnd("select * from " + QuoteCatalogName(page.Kind(), table));
    std::string block = "[" + table + "]\r\n";
    block += ResultRendering::TsvHeader(reader->Columns()) + "\r\n";
    auto kinds = ResultRendering::ColumnKinds(*reader);
    if (!reader->Columns().empty()) {
      while (reader->Read()) {
        ResultRendering::AppendTsvRow(*reader, kinds, block, true);
        block += "\r\n";
        if (block.size() >= kExportFlushBytes) {
          file.Write(block);
          block.clear();
        }
      }
    }
    reader->Close();
    file.Write(block);
    file.Write("\r\n");
  }
  try {
    file.Finish();
  } catch (const std::exception& e) {
    page.EndWithOnly(std::string("error: ") + e.what());
  }
  if (!file.Publish(ec))
    page.EndWithOnly("error: cannot give the export its name " + file.FinishedPath().string() + ": " + ec.message());
  cleanup.done = true;
  page.Buffer().WriteTable1("exported ok. fn=" + file.FinishedPath().string());
}

}  // namespace dorvan::gateway
