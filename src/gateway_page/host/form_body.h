// Parsing of POST bodies into form fields: URL-encoded and multipart/form-data.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvan::gateway {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct MalformedBody : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "a=1&b=x+y%21": "+" is a blank, %XX a byte; a bad escape stays as written.
FormFields ParseUrlEncoded(std::string_view body);
// Parts separated by "--" + boundary; raises MalformedBody for a body that is
// cut short or not multipart.
FormFields ParseMultipart(std::string_view body, std::string_view boundary);
// The boundary parameter of a multipart Content-Type; "" when there is none.
std::string MultipartBoundary(std::string_view contentType);
// Chooses the parser by the Content-Type.
FormFields ParseFormBody(std::string_view contentType, std::string_view body);

}  // namespace dorvan::gateway
