// dorvan-cli complete: the list and the accepted text for scripts and other
// editors, from a schema cache file, without a gateway.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/temp_dir.h"

namespace dorvan::e2e {
namespace {

TEST(CliComplete, PrintsTheListOrTheAcceptedText) {
  test::TempDir dir;
  const std::string objects =
      dir.Write("Objects.ini",
                "\xEF\xBB\xBF[tables]\r\nT,Customers\r\nT,Orders\r\n[fields]\r\ncustomers,CustomerId,int\r\n"
                "customers,Name,nvarchar(50)\r\n[primary_keys]\r\nCustomers:CustomerId\r\n")
          .string();
  const std::string sql = "select * from Customers c where c.na\n";
  const std::string file = dir.Write("q.sql", sql).string();

  CliResult list = RunCli({"complete", objects, file, "36"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, 52), "  --table fields\n* customers.Name: nvarchar(50)\n  --");

  CliResult accepted = RunCli({"complete", "--accept", objects, file, "36"});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "select * from Customers c where c.Name\n");

  // No list where no word is typed, nor past the end: nothing printed, nothing accepted.
  EXPECT_EQ(RunCli({"complete", objects, file, "8"}).out, "");
  EXPECT_EQ(RunCli({"complete", "--accept", objects, file, "9999"}).out, sql);
  EXPECT_EQ(RunCli({"complete", objects, file, "x"}).exitCode, 1);
  EXPECT_EQ(RunCli({"complete", objects, dir.path().string() + "/missing.sql", "1"}).exitCode, 1);
}

}  // namespace
}  // namespace dorvan::e2e
