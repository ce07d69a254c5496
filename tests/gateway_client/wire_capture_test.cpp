// Every gateway mode the client sends, against a recording server that answers
// as the gateway does: the requests (path, encoding, every form field in
// order with its scrambled value) and what the client made of each answer
// (results, loaded tables, messages shown) must equal the stored capture
// byte for byte. Peers read these bytes; a refactoring must not move one.
//
// DORVAN_WRITE_WIRE_CAPTURE=1 writes the capture instead of comparing (only
// for a deliberate change of the wire, reviewed in the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "gateway_client/gateway_session.h"
#include "support/recording_notifier.h"
#include "support/shown_failure.h"
#include "support/temp_dir.h"
#include "test_http_server.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

namespace fs = std::filesystem;
using test::RecordingNotifier;
using test::ScriptedAnswer;
using test::TempDir;
using test::TestHttpServer;

// The capture lives in the source tree, so write mode changes a file kept with the sources.
const fs::path kCaptureFile = fs::path(DORVAN_TEST_SOURCE_DIR) / "captures" / "wire_modes.txt";

// Uses database "shop", the same name Configure sets as MssqlDatabaseName.
std::string Page(const std::string& rest) { return test::ResultPage(rest, "shop"); }

// Opens a table with three columns; each answer adds its own rows and the closing "</table>".
const std::string kTable =
    "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>id:int<td>name:nvarchar:40";

// Two uppercase hex digits per byte, high half first; for example 'a' (97) gives 97>>4 = 6 and
// 97&15 = 1, so "61". Reading through unsigned char keeps bytes above 127 from becoming negative
// before the shift.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Builds one download answer: bytes_read is the chunk's size and next_resume_from is from plus
// that size. Chunk(5, 0, "abc") says 3 and 3; Chunk(5, 3, "de") says 2 and 5, and together they
// cover the whole 5 bytes.
std::string Chunk(long long total, long long from, const std::string& bytes) {
  return Page("\r\n[total_file_size]\r\n" + std::to_string(total) + "\r\n\r\n[resume_from]\r\n" + std::to_string(from) +
              "\r\n[bytes_read]\r\n" + std::to_string(bytes.size()) + "\r\n[next_resume_from]\r\n" +
              std::to_string(from + static_cast<long long>(bytes.size())) + "\r\n[chunk]\r\n" + Hex(bytes));
}

// Control characters written visibly, so that the capture is a plain text file.
std::string Visible(const std::string& text) {
  // The backslash is doubled so the escapes stay unambiguous. Other control bytes and DEL become
  // \x plus two hex digits, so byte 1 becomes "\x01". Bytes of 0x80 and above pass through
  // unchanged.
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x" + Hex(std::string(1, static_cast<char>(c)));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The first line holds the field and record counts, such as "table 3x2:", then the field names.
// Each row then lists its cells, each after "|" and escaped, so a stray line break cannot split a
// row.
std::string DatasetText(const TDataSet& ds) {
  std::string out = "table " + std::to_string(ds.FieldCount()) + "x" + std::to_string(ds.RecordCount()) + ":";
  for (int f = 0; f < ds.FieldCount(); ++f) out += " " + ds.FieldName(f);
  out += "\n";
  for (int r = 0; r < ds.RecordCount(); ++r) {
    out += " row";
    for (int f = 0; f < ds.FieldCount(); ++f) out += " |" + Visible(ds.ValueText(r, f));
    out += "\n";
  }
  return out;
}

class WireCaptureTest : public ::testing::Test {
 protected:
  // Steps that queue nothing (test_http, the foreign key, batch_update and others) are answered
  // with an empty result page.
  void SetUp() override { server.SetDefault({200, Page("")}); }

  // Every session gets the same server, credentials, database and instance id, so differences
  // between steps come only from the mode and its arguments.
  void Configure(TGatewaySession& d) {
    d.MssqlApplicationUrl = server.Url();
    d.DorvanUserName = "admin";
    d.DorvanPassword = "s\xC3\xA9" "cret";
    d.MssqlConnectionString = "Data Source=srv;Initial Catalog=shop";
    d.MssqlDatabaseName = "shop";
    d.SettingsFolder = folder.path().string();
    d.DorvanInstanceId = "Dorvan1";
    d.SetNotifier(&notifier);
  }

  // Runs one step: queues its answers, runs it, then writes what went out
  // and what came back.
  void Step(const std::string& name, std::vector<ScriptedAnswer> answers, const std::function<std::string()>& run) {
    // Answers are queued before the run. `before` marks where this step's requests start in the
    // server's record, and the notifier is cleared so the "shown" lines belong to this step alone.
    for (auto& a : answers) server.Queue(std::move(a));
    const size_t before = server.Requests().size();
    notifier.messages.clear();
    const std::string result = run();
    const auto requests = server.Requests();
    capture << "== " << name << "\n";
    for (size_t i = before; i < requests.size(); ++i) {
      const auto& r = requests[i];
      // Multipart parts are written in the order they arrived and urlencoded bodies whole, so the
      // capture also pins down field order and encoding.
      capture << "request " << r.method << " " << r.path << (r.multipart ? " multipart" : " urlencoded") << "\n";
      if (r.multipart) {
        for (const auto& p : r.parts) {
          capture << " " << p.name << (p.filename.empty() ? "" : " file=" + p.filename) << " = " << Visible(p.content)
                  << "\n";
        }
      } else {
        capture << " body = " << Visible(r.body) << "\n";
      }
    }
    capture << result;
    for (const auto& m : notifier.messages) capture << "shown " << Visible(m) << "\n";
  }

  TempDir folder;
  TestHttpServer server;
  RecordingNotifier notifier;
  std::ostringstream capture;
};

// Call these with a std::string, not a literal: a string literal converts to bool before it
// converts to std::string, and would print "ok".
std::string Said(bool ok) { return std::string("answer ") + (ok ? "ok" : "failed") + "\n"; }
std::string Said(const std::string& text) { return "answer " + Visible(text) + "\n"; }
std::string Said(int value) { return "answer " + std::to_string(value) + "\n"; }

TEST_F(WireCaptureTest, EveryModeSendsAndReadsWhatItDidBefore) {
  // Each mode on a session of its own, as the windows use them; a failure is
  // shown as the windows show it.
  auto fresh = [this] {
    auto s = std::make_unique<TGatewaySession>();
    Configure(*s);
    return s;
  };
  // Returns whether the call went through; Said turns that into the "answer ok/failed" line.
  auto ok = [this](const std::function<void()>& call) { return test::ShownOnFailure(&notifier, call); };
  // A message from the result is shown as information. The has-result-set flag comes from the
  // result when the call succeeded, and otherwise from whether the table got fields; in "open_sql
  // late error" a loaded table followed by an error can still report 1.
  auto openSql = [&](TGatewaySession& s, const std::string& sql, TDataSet& table) {
    TOpenSqlResult result;
    const bool went = ok([&] { result = s.OpenSql(sql, table); });
    if (!result.Message.empty()) notifier.ShowInformation(result.Message);
    const bool tables = went ? result.HasResultSet : table.FieldCount() > 0;
    return Said(went) + "has result set " + std::to_string(tables) + "\n";
  };
  // The entities and the <dorvan:ln> marker in the cells test decoding; DatasetText then shows the
  // decoded text escaped.
  const std::string tableAnswer = Page("\r\n[table1]\r\n" + kTable +
                                       "<tr><td>1<td>7<td>a &amp; b<tr><td>2<td>8<td>x&lt;y&gt;<dorvan:ln>z</table>\r\n");

  Step("test_http", {}, [&] { return Said(ok([&] { fresh()->TestConnection(); })); });
  Step("get_databases", {{200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>1<td>tempdb<tr><td>2<td>2<td>master</table>\r\n")}},
       [&] { return Said(Join(fresh()->DatabaseNames(), ",")); });
  Step("get_db_schema", {{200, Page("[objects]\r\nproc p: raises error: sometimes\r\n")}},
       [&] { return Said(fresh()->DatabaseScript()); });
  Step("get_db_objects", {{200, Page("[objects]\r\nU dbo.Orders\r\nV dbo.Totals\r\n")}},
       [&] { return Said(fresh()->DatabaseObjects()); });
  Step("get_object_text", {{200, Page("[[ObjectText]]\r\ncreate view v as\r\nselect 1\r\n")}},
       [&] { return Said(fresh()->ObjectText("dbo.v")); });
  // This schema answer is a tab-separated line of name:type cells, not an HTML table.
  Step("get_table_schema2", {{200, Page("\r\n[table1]\r\nid:int\tname:nvarchar:50\r\n")}}, [&] {
    TDataSet table;
    bool went = ok([&] { fresh()->LoadTableSchema("[dbo].[Orders]", table); });
    return Said(went) + DatasetText(table);
  });
  Step("open_sql", {{200, tableAnswer}}, [&] {
    TDataSet table;
    const std::string said = openSql(*fresh(), "select id, name from t where name <> N'é'", table);
    return said + DatasetText(table);
  });
  Step("open_sql message", {{200, Page("\r\n[message]\r\nColumn renamed\r\n")}}, [&] {
    TDataSet table;
    return openSql(*fresh(), "dorvan rename_column t|a|b", table);
  });
  Step("open_sql late error",
       {{200, Page("\r\n[table1]\r\n" + kTable + "<tr><td>1<td>1<td>kept</table>\r\nerror: Invalid object name 'x'")}},
       [&] {
         TDataSet table;
         const std::string said = openSql(*fresh(), "select 1 id, 'kept' name\r\ngo\r\nselect * from x", table);
         return said + DatasetText(table);
       });
  Step("exec_sql", {{200, Page("executed ok")}}, [&] {
    bool went = ok([&] { fresh()->ExecSql("update t set a = 1"); });
    // exec_sql writes AppResult.html into the settings folder; the capture records its content.
    return Said(went) + "AppResult.html " + Visible(folder.Read("AppResult.html")) + "\n";
  });
  Step("exec_sql foreign key", {},
       [&] { return Said(ok([&] { fresh()->AddForeignKey("Orders", "CustId", "Id", "Customers"); })); });
  Step("batch_update", {}, [&] {
    auto s = fresh();
    bool went = ok([&] { s->RunBatchUpdate("insert into t values (1)\r\ngo\r\n"); });
    // Beside the pass or fail, the capture keeps the text the session kept from the answer.
    return Said(went) + Said(s->AnswerText());
  });
  Step("set_table_primarykey", {}, [&] { return Said(ok([&] { fresh()->SetPrimaryKey("T", "a,b"); })); });
  Step("get_db_backups", {{200, Page("[files]\r\nshop_JOB=00001_x.db_bak\t1000\r\n")}},
       [&] { return Said(fresh()->ListBackupFiles("backups")); });
  Step("backup_database", {{200, Page("[result]\r\nstarted\r\n")}},
       [&] { return Said(fresh()->RunDatabaseBackup("backups", "sess", "ws-1")); });
  Step("backup_database read-only scan", {{200, Page("[max_values]\r\nOrders\t42\r\n")}},
       [&] { return Said(fresh()->RunReadOnlyBackupScan("backups", "sess", "ws-1")); });
  Step("backup_table", {{200, Page("[result]\r\n12 rows\r\n")}},
       [&] { return Said(fresh()->RunTableBackup("backups", "Orders", "id > 5")); });
  Step("init_backup_progress", {{200, Page("[stream_position]\r\n15\r\n")}}, [&] {
    auto s = fresh();
    bool went = ok([&] { s->OpenBackupProgress("backups", "ws-1", false); });
    // The capture shows the stream position the client took from the answer.
    return Said(went) + "position " + std::to_string(s->BackupStreamPosition) + "\n";
  });
  Step("get_backup_progress", {{200, Page("[progress]\r\nOrders 10%\r\n[finalization]\r\ndone\r\n\r\n[stream_position]\r\n99\r\n")}},
       [&] {
         auto s = fresh();
         // The position is set to 15 first, so the capture shows what the client sends for it and
         // what it becomes after the answer.
         s->BackupStreamPosition = 15;
         bool went = ok([&] { s->ReadBackupProgress("backups", "ws-1", true); });
         return Said(went) + "position " + std::to_string(s->BackupStreamPosition) + "\n" + Said(s->BackupProgressText());
       });
  Step("check_backup_progress", {{200, Page("[result]\r\n7\r\n")}},
       [&] { return Said(fresh()->BackupJobIdleSeconds("backups", "ws-1", false)); });
  Step("cancel_backup", {}, [&] { return Said(ok([&] { fresh()->CancelBackupJob("backups", "ws-1", true); })); });
  // A 5-byte volume in two answers of 3 and 2 bytes. The capture records the byte counts, how many
  // requests were made and the stored file's content.
  Step("download_backup_file", {{200, Chunk(5, 0, "abc")}, {200, Chunk(5, 3, "de")}}, [&] {
    std::vector<std::string> log;
    const std::string local = (folder.path() / "shop_JOB=00001_x.db_bak").string();
    TDownloadResult result = fresh()->DownloadBackupFile("backups", "shop_JOB=00001_x.db_bak", log, local);
    return Said(result.Ok()) + "stored " + std::to_string(result.StoredBytes) + " of " +
           std::to_string(result.TotalSize) + " in " + std::to_string(result.Requests) + "\n" +
           Said(folder.Read("shop_JOB=00001_x.db_bak"));
  });

  // The failures the user sees, and the one repeat of a request the web host cut short.
  auto test = [&] { return Said(ok([&] { fresh()->TestConnection(); })); };
  Step("refusal", {{200, "error: Login failed for user 'x'"}}, test);
  // A 500 page; the capture records how many requests go out and what is shown.
  Step("host flush repeated", {{500, "<html>HTTP Error: the answer was already flushed</html>"}}, test);
  Step("proxy page", {{502, "<html><head><title>502 Bad Gateway</title></head></html>"}}, test);
  // The same head as the other pages, except for the version "63" in place of the default "64".
  Step("old gateway", {{200, test::ResultPage("", "shop", "63")}}, test);

  // One session for several requests: the fields of earlier requests stay
  // and are sent again, in their places.
  {
    // One session serves the three steps below, so fields set by an earlier request appear again
    // in the later ones.
    auto s = fresh();
    Step("reused get_databases", {{200, tableAnswer}}, [&] {
      TDataSet table;
      bool went = ok([&] { s->LoadDatabases(table); });
      return Said(went) + DatasetText(table);
    });
    Step("reused open_sql", {{200, tableAnswer}}, [&] {
      TDataSet table;
      return Said(ok([&] { s->OpenSql("select 1", table); }));
    });
    Step("reused get_databases again", {{200, tableAnswer}}, [&] {
      TDataSet table;
      return Said(ok([&] { s->LoadDatabases(table); }));
    });
  }

  // Another scrambling key.
  Step("scramble key", {}, [&] {
    auto s = fresh();
    // Only the key differs from the test_http step, so comparing the two shows how the key changes
    // the scrambled fields.
    s->ScrambleKey = 1234;
    return Said(ok([&] { s->TestConnection(); }));
  });

  // Write mode is on only when the variable is exactly "1". The file is written in binary so no
  // newline translation happens, and the test is skipped, so writing never counts as a passing
  // comparison.
  if (const char* write = std::getenv("DORVAN_WRITE_WIRE_CAPTURE"); write && std::string(write) == "1") {
    fs::create_directories(kCaptureFile.parent_path());
    std::ofstream(kCaptureFile, std::ios::binary) << capture.str();
    GTEST_SKIP() << "capture written to " << kCaptureFile;
  }
  std::ifstream in(kCaptureFile, std::ios::binary);
  ASSERT_TRUE(in) << "no stored capture at " << kCaptureFile;
  std::stringstream stored;
  stored << in.rdbuf();
  // Line by line, so that a difference names its place.
  const auto expected = Split(stored.str(), "\n");
  const auto actual = Split(capture.str(), "\n");
  for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    const std::string a = i < actual.size() ? actual[i] : "<none>";
    ASSERT_EQ(a, e) << "capture line " << i + 1;
  }
}

}  // namespace
}  // namespace dorvan
