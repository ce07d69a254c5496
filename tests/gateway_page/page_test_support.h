// Building page requests the way the client sends them: every field but
// "connection_method" scrambled with the default key.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "gateway_page/request/gateway_page.h"
#include "gateway_page/pages/gateway_pages.h"
#include "support/temp_dir.h"
#include "util/scramble.h"

namespace dorvan::test {

// The password every page test uses, and its scrambled form.
inline const std::string kTestUser = "dorvan_user1";
inline const std::string kTestPassword = "tulip9";
inline std::string ScrambledTestPassword() { return EncryptX(kTestPassword, kDefaultScrambleKey); }

inline std::string CredentialsText(const std::string& user = kTestUser) {
  return "[dorvan_username]\r\n" + user + "\r\n[dorvan_password]\r\n" + ScrambledTestPassword() + "\r\n";
}

// A request with the login fields, connection method "1" and the given
// plain fields scrambled.
inline gateway::PageRequest MakeRequest(const std::filesystem::path& folder,
                                        std::initializer_list<std::pair<std::string, std::string>> plain,
                                        const std::string& connectionString = "Data Source=test") {
  gateway::PageRequest r;
  r.folder = folder;
  r.settings = std::make_shared<gateway::PageSettings>();
  r.fields.emplace_back("username", EncryptX(kTestUser, kDefaultScrambleKey));
  r.fields.emplace_back("password", ScrambledTestPassword());
  r.fields.emplace_back("connection_method", "1");
  r.fields.emplace_back("connection_string", EncryptX(connectionString, kDefaultScrambleKey));
  for (const auto& [k, v] : plain) r.fields.emplace_back(k, EncryptX(v, kDefaultScrambleKey));
  return r;
}

inline void SetRawField(gateway::PageRequest& r, const std::string& name, const std::string& raw) {
  for (auto& [k, v] : r.fields)
    if (k == name) {
      v = raw;
      return;
    }
  r.fields.emplace_back(name, raw);
}

inline void RemoveField(gateway::PageRequest& r, const std::string& name) {
  std::erase_if(r.fields, [&](const auto& f) { return f.first == name; });
}

inline std::string RunPage(const gateway::PageRequest& r,
                           gateway::PageKind kind = gateway::PageKind::kSqlServer) {
  return gateway::ServePage(r, kind).body;
}

// The answer after the preamble (everything after the "<br>" line).
inline std::string AfterPreamble(const std::string& answer) {
  auto p = answer.find("<br>\r\n");
  return p == std::string::npos ? answer : answer.substr(p + 6);
}

}  // namespace dorvan::test
