// A request to a gateway page as the workbench sends it: the login, the
// mode and the connection string, then the given fields, all scrambled with
// the default key, as a URL-encoded POST.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dorvan::test {

using PageFields = std::vector<std::pair<std::string, std::string>>;

struct PageReply {
  long status = 0;             // 0 when no answer arrived
  bool transportOk = false;    // the transfer ended without a transport error
  std::string transportError;  // the transport's own text otherwise
  std::string body;
};

PageReply PostToPage(const std::string& url, const std::string& mode, const std::string& connectionString,
                     const PageFields& fields = {}, long timeoutSeconds = 60);
// The same with the login of another account.
PageReply PostToPageAs(const std::string& url, const std::string& user, const std::string& password,
                       const std::string& mode, const std::string& connectionString, const PageFields& fields = {},
                       long timeoutSeconds = 60);

}  // namespace dorvan::test
