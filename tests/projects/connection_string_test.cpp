/*
 * Tests the parsing, quoting and composing of connection strings, together with helpers that read
 * or replace the Initial Catalog, compare server and database, and mask passwords.
 * SplitConnectionString keeps each entry's raw text, so joining the entries with ";" gives back
 * the input, while Key and Value hold the trimmed and unquoted parts. CrackConnectionString turns
 * a string into TConnectionDetails. TConnectionStringBuilder returns an unedited string byte for
 * byte, rewrites only the entries whose fields changed, and composes a string in its own order
 * when it starts from nothing.
 */
#include "projects/connection_string.h"

#include <gtest/gtest.h>

using namespace dorvan;

TEST(ConnectionString, SplitKeepsEverythingAndReadsQuotes) {
  // A user id written as a quote, two semicolons, four quotes and a closing quote.
  const std::string s = "Data Source=srv ; User Id=\";;\"\"\"\"\";; Password=' a''b ' ;x";
  // The string splits on unquoted ";" into five entries: inside double quotes ";" is literal and
  // doubled quotes become one, the empty entry from ";;" has empty Raw, and "x" has no "=" and so
  // no value.
  const auto entries = SplitConnectionString(s);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Key, "Data Source");
  EXPECT_EQ(entries[0].Value, "srv");
  EXPECT_EQ(entries[1].Value, ";;\"\"");
  EXPECT_TRUE(entries[2].Raw.empty());
  EXPECT_EQ(entries[3].Key, "Password");
  EXPECT_EQ(entries[3].Value, " a'b ");  // blanks inside quotes stay
  EXPECT_FALSE(entries[4].HasValue);
  std::string joined;
  // Rejoining the raw texts must rebuild the input exactly, blanks and quotes included.
  for (size_t i = 0; i < entries.size(); ++i) joined += (i ? ";" : "") + entries[i].Raw;
  EXPECT_EQ(joined, s);
}

TEST(ConnectionString, Quoting) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},         {"", ""},
      {"a;b", "\"a;b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" lead", "\" lead\""},     {"trail ", "\"trail \""},
      {"'quoted", "\"'quoted\""}, {"it's", "it's"},
  };
  // A value is wrapped in double quotes when it holds ";" or a double quote, has a leading or
  // trailing blank, or starts with a single quote; inner double quotes are doubled, and an
  // apostrophe inside the value needs nothing.
  for (const auto& c : cases) EXPECT_EQ(QuoteConnectionValue(c.in), c.out) << c.in;
}

TEST(ConnectionString, Crack) {
  struct Case {
    const char* s;
    TConnectionDetails d;
  } cases[] = {
      {"Data Source=srv\\inst;uid=sa;pwd=pw;Initial Catalog=db",
       {"srv\\inst", false, "db", "sa", "pw", true}},
      {"Integrated Security=SSPI;Data Source=s", {"s", true, "", "", "", false}},
      {"Integrated Security=False;Data Source=s", {"s", false, "", "", "", false}},
      {"Integrated Security= no ;Data Source=s", {"s", false, "", "", "", false}},
      {"Integrated Security=0", {"", false, "", "", "", false}},
      {"integrated security=true", {"", true, "", "", "", false}},
      {"Integrated Security=anything", {"", true, "", "", "", false}},
      {"", {"", true, "", "", "", false}},
      {"Provider=SQLOLEDB;Persist Security Info=True;User ID=\" u \";Password=\"p;w\"",
       {"", false, "", " u ", "p;w", true}},
  };
  // Integrated Security is false only for "False", a blank-padded "no" and "0"; any other value,
  // and no entry at all, gives true. uid and pwd are read as user and password, and
  // AllowSavingPassword is expected true only in the two cases that carry a password.
  for (const auto& c : cases) {
    const TConnectionDetails d = CrackConnectionString(c.s);
    EXPECT_EQ(d.ServerName, c.d.ServerName) << c.s;
    EXPECT_EQ(d.IntegratedSecurity, c.d.IntegratedSecurity) << c.s;
    EXPECT_EQ(d.Database, c.d.Database) << c.s;
    EXPECT_EQ(d.UserName, c.d.UserName) << c.s;
    EXPECT_EQ(d.Password, c.d.Password) << c.s;
    EXPECT_EQ(d.AllowSavingPassword, c.d.AllowSavingPassword) << c.s;
  }
}

TEST(ConnectionStringBuilder, ComposesFromScratchInItsOrder) {
  TConnectionStringBuilder b;
  b.ServerName = "S";
  b.DatabaseName = "D";
  // With no string to start from, integrated security comes first; passing false leaves out
  // Initial Catalog.
  EXPECT_EQ(b.GetConnectionString(true), "Integrated Security=SSPI;Data Source=S;Initial Catalog=D;");
  EXPECT_EQ(b.GetConnectionString(false), "Integrated Security=SSPI;Data Source=S;");
  b.IntegratedSecurity = false;
  b.UserName = "a;b";
  b.Password = "p\"w";
  // For a SQL login Integrated Security is dropped, User Id and Password are quoted as needed, and
  // Persist Security Info follows AllowSavingPassword.
  EXPECT_EQ(b.GetConnectionString(true),
            "Data Source=S;User Id=\"a;b\";Password=\"p\"\"w\";Persist Security Info=False;Initial Catalog=D;");
  b.AllowSavingPassword = true;
  b.DatabaseName = "my;db";
  const std::string s = b.GetConnectionString(true);
  EXPECT_EQ(s, "Data Source=S;User Id=\"a;b\";Password=\"p\"\"w\";Persist Security Info=True;Initial Catalog=\"my;db\";");
  // Cracking the composed string gives back the unquoted values.
  const TConnectionDetails back = CrackConnectionString(s);
  EXPECT_EQ(back.UserName, "a;b");
  EXPECT_EQ(back.Password, "p\"w");
  EXPECT_EQ(back.Database, "my;db");
}

TEST(ConnectionStringBuilder, UneditedStringsComeBackByteForByte) {
  for (const char* s : {
           "Data Source=srv;Initial Catalog=db;Integrated Security=SSPI;",
           "Data Source=srv;Initial Catalog=db",
           "Provider=SQLOLEDB.1; Data Source = srv ;User ID=sa;Password=x;Initial Catalog=db;;",
           "Server=tcp:h,1433;Database=d;Encrypt=yes",
           "Integrated Security=SSPI;User Id=u;Password=\"a;b\";Initial Catalog='x'",
       }) {
    // None of these strings is edited, so each must come back unchanged, including odd spacing,
    // trailing ";;" and keys the builder does not own.
    EXPECT_EQ(TConnectionStringBuilder(s).GetConnectionString(true), s);
  }
}

TEST(ConnectionStringBuilder, EditsChangeOnlyTheirEntries) {
  const std::string s = "Provider=SQLOLEDB.1;Data Source=srv;Application Name=Dorvan;Initial Catalog=old;User ID=sa;Password=x";
  TConnectionStringBuilder b(s);
  // Advanced lists, in order, the entries the builder has no field for.
  EXPECT_EQ(b.Advanced(), (std::vector<std::pair<std::string, std::string>>{{"Provider", "SQLOLEDB.1"},
                                                                            {"Application Name", "Dorvan"}}));
  b.DatabaseName = "new db;2";
  // Only Initial Catalog is rewritten, in its place and quoted; a trailing ";" is added.
  EXPECT_EQ(b.GetConnectionString(true),
            "Provider=SQLOLEDB.1;Data Source=srv;Application Name=Dorvan;Initial Catalog=\"new db;2\";User ID=sa;Password=x;");
  b.DatabaseName = "old";
  // Switching to integrated security puts that entry first and drops User ID and Password.
  b.IntegratedSecurity = true;
  EXPECT_EQ(b.GetConnectionString(true),
            "Integrated Security=SSPI;Provider=SQLOLEDB.1;Data Source=srv;Application Name=Dorvan;Initial Catalog=old;");
  TConnectionStringBuilder c("Integrated Security=SSPI;Data Source=srv");
  c.IntegratedSecurity = false;
  c.UserName = "u";
  // An empty password is still written, and CanAccept stays false until a database is set.
  EXPECT_EQ(c.GetConnectionString(true), "Data Source=srv;User Id=u;Password=;Persist Security Info=False;");
  EXPECT_FALSE(c.CanAccept());
  c.DatabaseName = "d";
  EXPECT_TRUE(c.CanAccept());
}

TEST(ConnectionString, Helpers) {
  const std::string s = "Data Source=MySrv\\Inst;Initial Catalog=Old;User Id=u";
  // The key is found in any case and a quoted value is unquoted; a missing catalog gives an empty
  // string.
  EXPECT_EQ(GetInitialCatalog(s), "Old");
  EXPECT_EQ(GetInitialCatalog("data source=x;INITIAL CATALOG=\"a;b\""), "a;b");
  EXPECT_EQ(GetInitialCatalog("Data Source=x"), "");
  // The old entry is removed and the new one appended at the end, quoted as needed, without a
  // trailing ";".
  EXPECT_EQ(SetInitialCatalog(s + ";", "New"), "Data Source=MySrv\\Inst;User Id=u;Initial Catalog=New");
  EXPECT_EQ(SetInitialCatalog("Data Source=x", "a;b"), "Data Source=x;Initial Catalog=\"a;b\"");
  EXPECT_EQ(SetInitialCatalog("", "d"), "Initial Catalog=d");
  // A password that merely contains the key text is not touched.
  EXPECT_EQ(SetInitialCatalog("Password=\"Initial Catalog=x;\";Initial Catalog=y", "z"),
            "Password=\"Initial Catalog=x;\";Initial Catalog=z");
  // The server is returned in lower case; a string without Data Source gives an empty one.
  EXPECT_EQ(DatabaseServerOf(s), "mysrv\\inst");
  EXPECT_EQ(DatabaseServerOf("Initial Catalog=x"), "");
  // Server and database are compared ignoring case and the blanks around keys and values.
  EXPECT_TRUE(SameServerAndDatabase(s, " data source = mysrv\\INST ; initial catalog= old "));
  EXPECT_FALSE(SameServerAndDatabase(s, "Data Source=MySrv\\Inst;Initial Catalog=Other"));
  // Password and pwd values, quoted ones included, become eight stars; other entries stay as
  // written.
  EXPECT_EQ(MaskConnectionStringPasswords("Data Source=s;Password=\"se;cret\";pwd=x;User Id=u"),
            "Data Source=s;Password=********;pwd=********;User Id=u");
  EXPECT_EQ(MaskConnectionStringPasswords("Data Source=s"), "Data Source=s");
}
