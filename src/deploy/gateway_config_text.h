// The texts of a gateway folder's settings: web.config settings put in place,
// and the credentials file of an account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvan {

// The web.config text with <add key="key" value="value"/> first in its
// appSettings, replacing every element of that key it had (an appSettings or
// a whole configuration is made when missing).
std::string WebConfigWithSetting(std::string_view webConfig, std::string_view key, std::string_view value);

// The credentials file's text: "[dorvan_username]", the user name,
// "[dorvan_password]" and the plain password scrambled with the key, CR LF
// after each line.
std::string CredentialsFileText(std::string_view userName, std::string_view plainPassword, std::uint16_t scrambleKey);

}  // namespace dorvan
