/*
 * Checks the project helpers that need no store: GUID creation and format, including that a forked
 * child makes ids of its own; the rules for names; the "ENC-" stored password form; and how
 * CopyFrom and IsPHP behave.
 */
#include "projects/project.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "util/scramble.h"
#include "util/text.h"

using namespace dorvan;

TEST(Project, GuidsAreRegistryFormAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = NewGuid();
    EXPECT_TRUE(IsGuid(id)) << id;
    // New ids use uppercase hex digits.
    EXPECT_EQ(id, dorvan::ToUpper(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Too few digits, missing braces, a non-hex digit and a hyphen out of place are each rejected.
  for (const char* bad : {"", "{}", "{0F8FAD5B-D9CB-469F-A165-70867728950}", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                          "{0F8FAD5B-D9CB-469F-A165-70867728950G}", "{0F8FAD5BD-9CB-469F-A165-70867728950E}"}) {
    EXPECT_FALSE(IsGuid(bad)) << bad;
  }
  // Lowercase hex digits are still accepted.
  EXPECT_TRUE(IsGuid("{0f8fad5b-d9cb-469f-a165-70867728950e}"));

  // A forked child makes ids of its own, not the parent's next ones.
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string id = NewGuid();
    const ssize_t written = ::write(pipes[1], id.data(), id.size());
    _exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  ::close(pipes[1]);
  const std::string mine = NewGuid();
  char buffer[64] = {};
  const ssize_t n = ::read(pipes[0], buffer, sizeof buffer);
  ::close(pipes[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // 38 characters: two braces, 32 hex digits and four hyphens.
  ASSERT_EQ(n, 38);
  EXPECT_NE(std::string(buffer, 38), mine);
}

TEST(Project, NameRules) {
  struct Case {
    std::string name;
    bool acceptable;
  } cases[] = {
      {"Sales", true},       {"  Sales (2) ", true},  {"", false},         {"   ", false},
      {"[Sales", false},     {"  [x]", false},         {"projects", false}, {" PROJECTS ", false},
      {"my projects", true}, {"a\rb", false},          {"a\nb", false},     {std::string("a\0b", 3), false},
  };
  // A name is refused when it is empty or blank, starts with "[" after spaces, is "projects" in
  // any case, or holds CR, LF or NUL.
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableProjectName(c.name), c.acceptable) << "[" << c.name << "]";
  EXPECT_TRUE(SameProjectName(" Sales ", "sALES"));
  EXPECT_FALSE(SameProjectName("Sales", "Sales 2"));
}

TEST(Project, StoredPasswords) {
  // The password has a semicolon and non-ASCII UTF-8 bytes, so encryption must keep every byte.
  const std::string stored = "ENC-" + EncryptX("s3cret;\xC3\xA9", kStoredPasswordKey);
  struct Case {
    std::string text, decoded;
  } cases[] = {
      {stored, "s3cret;\xC3\xA9"},
      {"plain", "plain"},
      {"ENC-", ""},                       // the stored form of an empty password
      {"ENC-XYZ1", "ENC-XYZ1"},            // not hexadecimal: plain text
      {"ENC-ABC", "ENC-ABC"},              // odd length: plain text
      {"xENC-" + stored.substr(4), "xENC-" + stored.substr(4)},  // "ENC-" not at the start
  };
  // Only "ENC-" at the start followed by an even number of hex digits is decoded; anything else is
  // returned as plain text.
  for (const auto& c : cases) EXPECT_EQ(DecodeStoredPassword(c.text), c.decoded) << c.text;
  EXPECT_EQ(StorePassword("tulip9"), "ENC-" + EncryptX("tulip9", kStoredPasswordKey));
  EXPECT_EQ(StorePassword(stored), stored);  // kept when it already is the stored form
  // A plain password that happens to start with "ENC-" is still encrypted on storing, so it
  // decodes back unchanged.
  EXPECT_EQ(DecodeStoredPassword(StorePassword("ENC-XYZ1")), "ENC-XYZ1");
}

TEST(Project, CopyFromKeepsIdAndIsPhp) {
  TProject a, b;
  a.Id = "{A}";
  b.Id = "{B}";
  b.ProjectName = "B";
  b.DorvanUrl = "http://h/Dorvan.PHP";
  b.LocalWebServer = true;
  // CopyFrom takes every field but keeps the target's own Id.
  a.CopyFrom(b);
  EXPECT_EQ(a.Id, "{A}");
  EXPECT_EQ(a.ProjectName, "B");
  EXPECT_TRUE(a.LocalWebServer);
  // IsPHP ignores case in the ".PHP" ending.
  EXPECT_TRUE(a.IsPHP());
  b.DorvanUrl = "http://h/Dorvan.aspx";
  EXPECT_FALSE(b.IsPHP());
}
