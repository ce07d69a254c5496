// Helpers of the end-to-end tests: one real gateway per test suite, SQLite
// files in its folder, dorvan-cli runs with captured output, and direct reads
// of the database files to check what a request changed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "support/gateway_process.h"
#include "support/recording_notifier.h"

namespace dorvan::e2e {

// What one dorvan-cli run printed and how it ended.
struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs dorvan-cli with the arguments; `input` becomes its standard input.
// The password goes through DORVAN_PASSWORD when `envPassword` is set.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = {},
                 const std::string& envPassword = {});
// Runs any program the same way; the variables named in `unset` are left
// out of its environment (DORVAN_PASSWORD always is, unless given).
CliResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& input = {},
                     const std::string& envPassword = {}, const std::vector<std::string>& unset = {});

// Runs SQL on a database file directly (creating it when missing); raises on error.
void SqliteExec(const std::string& file, const std::string& sql);
// The rows of a query, cells joined by "|", NULL as "<null>".
std::vector<std::string> SqliteRows(const std::string& file, const std::string& sql);

// A test suite with its own gateway; each test makes the databases it needs.
class GatewaySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static test::GatewayProcess& Gateway() { return *gateway_; }
  // Creates (replacing) a database file in the gateway folder from a script
  // and answers its absolute path.
  static std::string MakeDatabase(const std::string& name, const std::string& script);
  static std::string ConnectionString(const std::string& file) { return "Data Source=" + file; }
  // The options every dorvan-cli run against the gateway needs (no password).
  static std::vector<std::string> CliOptions(const std::string& file);
  // dorvan-cli with the suite's gateway, the database and the right password.
  static CliResult Cli(const std::string& file, const std::vector<std::string>& modeAndArgs,
                       const std::string& input = {});
  // Points a dataset at the suite's gateway and the database file, with its
  // messages going to the notifier and its diagnostic files to "client/".
  static void Connect(TGatewaySession& ds, const std::string& file, INotifier* notifier);

 private:
  static std::unique_ptr<test::GatewayProcess> gateway_;
};

}  // namespace dorvan::e2e
