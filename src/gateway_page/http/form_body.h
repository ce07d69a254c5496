// Parsing of POST bodies into form fields: URL-encoded and multipart/form-data.
#pragma once

#include <cstddef>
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

// The most fields a body may hold. A client sends about a dozen; the cap
// keeps a body of separators ("a&a&a...") from costing many times its size
// in field records.
inline constexpr std::size_t kMaxFormFields = 1000;

// "a=1&b=x+y%21": "+" is a blank, %XX a byte; a bad escape stays as written.
// Raises MalformedBody when the body holds more than maxFields fields.
FormFields ParseUrlEncoded(std::string_view body, std::size_t maxFields = kMaxFormFields);
// Parts separated by "--" + boundary; raises MalformedBody for a body that is
// cut short or not multipart, or that has more than maxFields parts.
FormFields ParseMultipart(std::string_view body, std::string_view boundary, std::size_t maxFields = kMaxFormFields);
// The boundary parameter of a multipart Content-Type; "" when there is none.
std::string MultipartBoundary(std::string_view contentType);
// Chooses the parser by the Content-Type. The fields together are never
// larger than the body (decoding only shrinks).
FormFields ParseFormBody(std::string_view contentType, std::string_view body, std::size_t maxFields = kMaxFormFields);

}  // namespace dorvan::gateway
