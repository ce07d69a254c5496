/*
 * Turns a POST body into an ordered list of name and value pairs. ParseFormBody picks the
 * multipart parser when the trimmed Content-Type starts with multipart/form-data, taking the
 * boundary from its parameter, and the URL-encoded parser otherwise. Both call CheckFieldCount
 * before adding a field and report a bad body by throwing MalformedBody, so a caller gets either
 * every field or an exception.
 */
#include "gateway_page/http/form_body.h"

#include "util/text.h"

namespace dorvan::gateway {

namespace {

std::string UrlDecode(std::string_view s) {
  // A scrambled value is all digits: nothing to decode.
  if (s.find('%') == std::string_view::npos && s.find('+') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Plain bytes go over in runs: a scrambled value is all digits.
    size_t plain = i;
    while (plain < s.size() && s[plain] != '+' && s[plain] != '%') ++plain;
    out.append(s.data() + i, plain - i);
    i = plain;
    if (i == s.size()) break;
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      // For "%zz" only the '%' is written here; the "zz" goes over as plain bytes on the next
      // pass.
      out.push_back('%');
    }
    ++i;
  }
  return out;
}

// The value of a parameter (name="x" or name=x) in a header value.
std::string HeaderParam(std::string_view header, std::string_view param) {
  size_t pos = 0;
  while ((pos = IFind(header, param, pos)) != std::string_view::npos) {
    // The match must start the parameter. In 'form-data; filename="f"; name="a"' the "name" inside
    // "filename" follows an 'e' and is passed over, so "a" is found.
    bool startOk = pos == 0 || header[pos - 1] == ';' || header[pos - 1] == ' ' || header[pos - 1] == '\t';
    size_t eq = pos + param.size();
    while (eq < header.size() && header[eq] == ' ') ++eq;
    if (!startOk || eq >= header.size() || header[eq] != '=') {
      pos += param.size();
      continue;
    }
    size_t v = eq + 1;
    while (v < header.size() && header[v] == ' ') ++v;
    if (v < header.size() && header[v] == '"') {
      // A quoted value runs to the next quote, with no escapes; an unclosed quote takes the rest
      // of the header.
      size_t close = header.find('"', v + 1);
      return std::string(header.substr(v + 1, close == std::string_view::npos ? std::string_view::npos : close - v - 1));
    }
    size_t end = header.find(';', v);
    return Trim(header.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
  }
  return {};
}

}  // namespace

namespace {

void CheckFieldCount(const FormFields& fields, std::size_t maxFields) {
  // This is checked before a field is added, so at most maxFields fields come back: with maxFields
  // 2 the third field throws.
  if (fields.size() >= maxFields)
    throw MalformedBody("the form has more than " + std::to_string(maxFields) + " fields");
}

}  // namespace

FormFields ParseUrlEncoded(std::string_view body, std::size_t maxFields) {
  FormFields fields;
  size_t start = 0;
  // The <= with the '&' search lets the part after the last '&' be read. Empty parts, as in "a&&b"
  // or after a trailing '&', are skipped and not counted.
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string_view part = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      CheckFieldCount(fields, maxFields);
      // Only the first '=' splits: "a=b=c" gives a and "b=c", and "flag" alone gives an empty
      // value.
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        fields.emplace_back(UrlDecode(part), std::string());
      } else {
        fields.emplace_back(UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

std::string MultipartBoundary(std::string_view contentType) { return HeaderParam(contentType, "boundary"); }

FormFields ParseMultipart(std::string_view body, std::string_view boundary, std::size_t maxFields) {
  if (boundary.empty()) throw MalformedBody("multipart body without a boundary");
  const std::string delimiter = "--" + std::string(boundary);
  FormFields fields;
  // Bytes before the first delimiter are passed over.
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) throw MalformedBody("multipart body without its boundary");
  for (;;) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return fields;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") throw MalformedBody("multipart body is cut short");
    pos += 2;
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) throw MalformedBody("multipart body is cut short");
    std::string name;
    bool named = false;
    // The part's header lines are looked at in place: a part may hold any
    // number of them, and none may cost more than its own bytes.
    std::string_view headers = body.substr(pos, headersEnd - pos);
    while (!headers.empty()) {
      size_t end = headers.find("\r\n");
      std::string_view line = headers.substr(0, end);
      headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (IEquals(Trim(line.substr(0, colon)), "Content-Disposition")) {
        std::string_view value = line.substr(colon + 1);
        // A later Content-Disposition line with a name replaces an earlier one's.
        if (IContains(value, "name")) {
          name = HeaderParam(value, "name");
          named = true;
        }
      }
    }
    size_t contentStart = headersEnd + 4;
    // The CRLF before the next delimiter belongs to that delimiter, not to the part's content.
    size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string_view::npos) throw MalformedBody("multipart body is cut short");
    if (named) {
      CheckFieldCount(fields, maxFields);
      fields.emplace_back(name, std::string(body.substr(contentStart, next - contentStart)));
    }
    // Points pos at the delimiter itself, so the loop's first step lands just after it.
    pos = next + 2;
  }
}

FormFields ParseFormBody(std::string_view contentType, std::string_view body, std::size_t maxFields) {
  if (IStartsWith(Trim(contentType), "multipart/form-data"))
    return ParseMultipart(body, MultipartBoundary(contentType), maxFields);
  return ParseUrlEncoded(body, maxFields);
}

}  // namespace dorvan::gateway
