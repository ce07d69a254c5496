// The gateway page: one object per request. Handle authenticates the
// caller, opens the request's single connection, writes the preamble and runs
// the mode's handler from the page's mode table (mode_registry.h). The embedded page
// (DorvanCe.aspx, SQLite database files) is the same class with its own
// differences, chosen by PageKind.
//
// Mode handlers written in other files use the public members below: the
// fields (Field), the writers (Write, WriteLine, EndWith, EndWithOnly), the
// SQL helpers (Query*, Execute*, WriteResultSet and the like), the request's
// context (Context(): unscrambling, page-folder files, debug messages) and the
// per-request state (connectionString, databaseCollation, ...).
//
// "...OrEnd" helpers end the request with the error answer when the statement
// fails; "...OrThrow" ones raise DbError and leave the answer to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/request/answer_buffer.h"
#include "gateway_page/request/request_context.h"
#include "gateway_page/request/mode_registry.h"
#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

inline constexpr std::string_view DorvanServerVersion = "dorvan_ASPX_1.0.0.64";
// The only user name the embedded page accepts.
inline constexpr std::string_view EmbeddedPageUsername = "dorvan_user1";

class GatewayPage {
 public:
  // modes: the page kind's table (PageModes in pages/gateway_pages.h); it
  // outlives the page object.
  GatewayPage(const PageRequest& request, PageKind kind, const ModeRegistry& modes);
  ~GatewayPage();
  GatewayPage(const GatewayPage&) = delete;
  GatewayPage& operator=(const GatewayPage&) = delete;

  // Handles the request and gives the answer. Raises PageFailure when the
  // host has to answer with its own error response (the connection cannot be
  // opened, the server fails while rows are read).
  PageAnswer Handle();

  PageKind Kind() const { return kind_; }
  // 5000 rows per result table, 3000 on the embedded page.
  int MaxRows() const { return kind_ == PageKind::kSqlServer ? 5000 : 3000; }

  // The unscrambled form field ("" when missing; a malformed one ends the
  // request with an error answer).
  std::string Field(std::string_view name) { return context_.UnscrambleField(name); }
  RequestContext& Context() { return context_; }
  AnswerBuffer& Buffer() { return buffer_; }
  Connection& SqlConn() { return *sqlConn_; }

  void Write(std::string_view s) { buffer_.Write(s); }
  void WriteLine() { buffer_.Write("\r\n"); }
  void WriteLine(std::string_view s) {
    buffer_.Write(s);
    buffer_.Write("\r\n");
  }
  [[noreturn]] void EndWith(std::string_view s) { buffer_.EndWith(s); }
  [[noreturn]] void EndWithOnly(std::string_view s) { buffer_.EndWithOnly(s); }
  void DebugMsg(std::string_view s) { context_.DebugMsg(s); }

  // --- SQL helpers. Format variants: build the text with FormatArgs first.
  // Runs the text without time-out; a failure ends the request with
  // "error: " + message + CR LF CR LF + "sql=" + text.
  std::unique_ptr<ResultReader> QueryOrEnd(std::string_view sql);
  // The same with the default time-out; a failure raises DbError instead.
  std::unique_ptr<ResultReader> QueryOrThrow(std::string_view sql);
  // First column of the first row as a 32-bit integer; -1 for no row or NULL.
  int QueryIntOrEnd(std::string_view sql);
  int QueryIntOrThrow(std::string_view sql);
  // First column of the first row as "yyyy-MM-dd HH:mm:ss.fff";
  // "1900-01-01 00:00:00.000" for no row or NULL.
  std::string QueryDateTimeOrEnd(std::string_view sql);
  // First column of the first row as text; "" for no row or NULL.
  std::string QueryTextOrEnd(std::string_view sql);
  // Runs a statement with the default time-out; a failure ends the request
  // with the error answer.
  void ExecuteOrEnd(std::string_view sql);
  // Ends the request when a GO line asks for more runs than SQL Server takes.
  void RefuseGoCount(std::uint32_t count);
  // Runs a script split at "--new command"; pieces starting "dorvan " are
  // structure commands.
  void ExecuteScript(std::string_view text);
  // open_sql: every result set as "[tableN]" and a result table.
  void WriteAllResultSets(std::string_view text);
  // CR LF "[" + name + "]" CR LF and the text's first result set.
  void WriteNamedResultSet(std::string_view name, std::string_view sql);
  // The reader's current result set as one result table.
  void WriteResultSet(ResultReader& reader, bool showHeader = true, bool showRowNumbers = true);
  // Runs one structure command line ("dorvan word p1|p2...") through the
  // command table of this page kind. An unknown word does nothing.
  void RunStructureCommand(std::string_view text);

  // [[noreturn]] error answer of a failed statement.
  [[noreturn]] void EndWithSqlError(const std::exception& e, std::string_view sql);

  // --- per-request state shared with the mode handlers
  std::string connectionString;
  std::string tablesPrimaryKeys;
  std::string databaseCollation;
  long long tsvRowsWritten = 0;
  // The import_file scripts running, outermost first (file_modes.h).
  std::vector<std::filesystem::path> importFiles;

 private:
  void Run();
  // One batch of a script on the embedded page: statements its handler
  // takes (ALTER TABLE) there, the rest on the connection. Raises DbError.
  void RunBatch(std::string_view batch);
  void Authenticate();
  std::unique_ptr<Connection> OpenConnection(const std::string& cs);

  const PageRequest& request_;
  PageKind kind_;
  const ModeRegistry& modes_;
  PageAnswer answer_;
  std::shared_ptr<const PageSettings> settings_;
  AnswerBuffer buffer_;
  RequestContext context_;
  std::shared_ptr<QueryControl> queryControl_;  // outlives the connection
  std::unique_ptr<Connection> sqlConn_;
};

// The embedded page's rule for its connection string: "Data Source=" (with
// this case) is put in front when the text lacks it.
std::string EmbeddedConnectionString(std::string_view cs);
// The database name of an embedded connection string: the file name without
// folder and extension.
std::string EmbeddedDatabaseName(std::string_view cs);

// Compares two texts in time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace dorvan::gateway
