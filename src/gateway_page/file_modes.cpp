/*
 * Two script commands of the page. ImportFile runs a SQL script file from the page folder through
 * the page's multi-statement executor. It keeps a stack of the files now running, so a script
 * cannot run itself and nesting stays bounded. ExportEntireDatabase writes the tables that
 * listTables returns into one new backup file. The file holds a start time and the table list,
 * then for each table a schema line and one tab-separated line per row.
 */
#include "gateway_page/file_modes.h"

#include <algorithm>
#include <filesystem>

#include "gateway_page/dorvan_aspx.h"
#include "gateway_page/dorvan_db_funcs.h"
#include "gateway_page/name_quoting.h"
#include "util/text.h"

namespace dorvan::gateway {

void ImportFile(DorvanAspx& page, const StructureParams& p) {
  // The command word may come with the name, so it is removed and the rest trimmed.
  std::string name = Trim(ReplaceAll(p.empty() ? std::string() : p[0], "import_file", ""));
  if (name.empty()) page.FinalizeX2("error: usage: dorvan import_file file_name");
  // The file, its links followed, must lie inside the page folder.
  std::filesystem::path path, real;
  try {
    path = page.Common().PagePath(name);
    // The resolved path, links followed, is the one checked and compared; path serves only in
    // messages.
    real = page.Common().ResolvedPagePath(name);
  } catch (const std::exception&) {
    page.FinalizeX2("error: import_file reads only files inside the page folder: " + name);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(real, ec))
    page.FinalizeX2("error: file not found: " + path.string());
  auto& running = page.importFiles;
  // Resolved paths also catch a script that runs itself under another name or through a link.
  if (std::find(running.begin(), running.end(), real) != running.end())
    page.FinalizeX2("error: import_file: the script runs itself: " + path.string());
  if (running.size() >= kMaxImportFileDepth)
    page.FinalizeX2("error: import_file: scripts run inside one another deeper than " +
                    std::to_string(kMaxImportFileDepth) + " files: " + path.string());
  std::string text = page.Common().FRead1(name);
  // Puts a marker comment line before each INSERT INTO of the script text.
  ReplaceAllInPlace(text, "INSERT INTO ", "--new command\r\nINSERT INTO ");
  // Pushed before the script runs and popped after it, so the stack holds only the scripts running
  // now.
  running.push_back(real);
  page.ExecMultipleSql(text);
  running.pop_back();
}

void ExportEntireDatabase(DorvanAspx& page, const StructureParams& p, const TableLister& listTables) {
  std::string alias = p.empty() ? std::string() : p[0];
  if (alias.empty())
    page.FinalizeX2("error: usage: dorvan export_database <export_alias>, e.g. m6");
  // "local" is the page folder; any other alias is a folder below it named by
  // the setting "export_alias_" + alias.
  std::string folder;
  if (alias != "local") {
    folder = Trim(page.Common().Request().settings
                      ? page.Common().Request().settings->AppSetting("export_alias_" + alias)
                      : std::string());
    // A missing setting, or no settings at all, makes the alias unknown.
    if (folder.empty()) page.FinalizeX2("error: unknown export alias " + alias);
    folder = ReplaceAll(folder, "\\", "/");
    if (!EndsWith(folder, "/")) folder += "/";
  }
  std::string database = page.SqlConn().Database();
  // Separators become underscores so the name makes one file name: C:\data\x.db gives
  // C__data_x.db.
  for (char& c : database)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  std::string stamp = ReplaceAll(ReplaceAll(NowText(), ":", "_"), ".", "_");
  std::string name = folder + database + "_" + stamp + ".db_bak";
  // The file, its folder's links followed, must lie inside the page folder.
  std::filesystem::path path, real;
  try {
    path = page.Common().PagePath(name);
    real = page.Common().ResolvedPagePath(name);
  } catch (const std::exception&) {
    page.FinalizeX2("error: export_database writes only inside the page folder: " + name);
  }
  std::error_code ec;
  // An existing file is deleted; the check after it finds it only when the delete failed.
  std::filesystem::remove(real, ec);
  if (std::filesystem::exists(real, ec))
    page.FinalizeX2("error: file already exists, and attempt to delete it failed: " +
                    path.string());
  try {
    // Errors of the create are dropped; the existence check below is what reports them.
    page.Common().FWrite1(name, "");
  } catch (const std::exception&) {
  }
  if (!std::filesystem::exists(real, ec))
    page.FinalizeX2("error: permission denied, while initializing file: " + path.string());

  auto append = [&](const std::string& s) { page.Common().FAppend1(name, s); };
  append("[export start date/time]\r\n" + NowText() + "\r\n");
  std::vector<std::string> tables = listTables(page);
  append("[list of tables]\r\n" + Join(tables, "\r\n") + (tables.empty() ? "" : "\r\n") + "\r\n");
  for (const auto& table : tables) {
    auto reader = page.GetSql("select * from " + QuoteCatalogName(page.Kind(), table));
    // Each table's block is built whole and appended with one call.
    std::string block = "[" + table + "]\r\n";
    block += DorvanDbFuncsMS::GetTextSchema(reader->Columns()) + "\r\n";
    auto kinds = DorvanDbFuncsMS::GetFieldTypesX(*reader);
    // A result without columns gets no row lines.
    if (!reader->Columns().empty()) {
      while (reader->Read()) {
        DorvanDbFuncsMS::GenerateTsvLine(*reader, kinds, block);
        block += "\r\n";
      }
    }
    reader->Close();
    append(block);
  }
  page.Buffer().WriteTable1("exported ok. fn=" + path.string());
}

}  // namespace dorvan::gateway
