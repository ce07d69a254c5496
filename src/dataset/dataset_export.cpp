/*
 * Writes a dataset's rows out as a tab-separated file or as an XML data packet, and maps field
 * names to and from XML attribute names. ExportColumnsOf picks the columns first. WriteTsvExport
 * and WritePacketExport then read each row's stored values through the dataset's read interface.
 * They gather the text into a block that is written to the stream whenever it reaches about kBlock
 * bytes. AppendTsvCell and AppendTsvExportEscaped give the tab-separated form of a cell, and
 * XmlAttributeName and NameFromXmlAttributeName give the "_xHHHH_" code escapes of attribute
 * names.
 */
#include "dataset/dataset_export.h"

#include <cstdio>
#include <optional>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"
#include "util/encoding.h"
#include "util/null_cells.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Rows are gathered into a block of about this size before each write.
constexpr size_t kBlock = 1 << 16;

// Dates and times are parsed from their stored form and written in ISO form. A Boolean is "True"
// only for the stored "TRUE"; anything else gives "False". Callers skip NULL cells, so a NULL
// leaves the cell empty, and an empty text needs its own marker to stay distinct from it.
void AppendTsvCell(const TFieldDef& field, std::string_view v, std::string& out) {
  const FieldType t = field.type;
  if (t == FieldType::DateTime || t == FieldType::Date) out += FormatIsoDateTime(ParseStoredDate(v));
  else if (t == FieldType::Time) out += FormatIsoTime(ParseStoredDate(v));
  else if (t == FieldType::Boolean) out += v == "TRUE" ? "True" : "False";
  else if (IsTextType(t) && v.empty()) out += kEmptyTextCell;  // an empty cell is NULL
  else if (IsTextType(t)) AppendTsvExportEscaped(v, out);
  else out += v;
}

// These are ASCII-only name rules: a letter or "_" may start a name, and digits, "." and "-" may
// also follow.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Code points above 0xFFFF take eight hex digits and all others four, so 0x20 gives "_x0020_".
void AppendCodeEscape(unsigned cp, std::string& out) {
  char b[16];
  std::snprintf(b, sizeof b, cp > 0xFFFF ? "_x%08X_" : "_x%04X_", cp);
  out += b;
}

}  // namespace

// A field named "AutoRowId" is dropped without notice, while Blob fields are listed in leftOut so
// the caller can report them. The remaining fields keep their dataset order.
TExportColumns ExportColumnsOf(const TDataSet& ds) {
  TExportColumns c;
  for (int f = 0; f < ds.FieldCount(); ++f) {
    const TFieldDef& field = ds.Field(f);
    if (field.name == "AutoRowId") continue;
    if (field.type == FieldType::Blob) {
      c.leftOut.push_back(field.name);
      continue;
    }
    c.fields.push_back(f);
  }
  return c;
}

// AutoInc is written as Integer, and only String and WideString carry a size, so a String of size
// 255 named field1 gives "field1:String:255".
std::string TsvHeaderCell(const TFieldDef& f) {
  std::string c = f.name + ":" + DataTypeToString(f.type == FieldType::AutoInc ? FieldType::Integer : f.type);
  if (f.type == FieldType::String || f.type == FieldType::WideString) c += ":" + std::to_string(f.size);
  return c;
}

// A CR, an LF or a CR LF pair each becomes one line marker, so "a\r\nb" gives "a<dorvan:ln>b".
void AppendTsvExportEscaped(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\t') {
      out += "<dorvan:tab>";
    } else if (c == '\r' || c == '\n') {
      out += "<dorvan:ln>";
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '<' && (s.substr(i).starts_with("<dorvan:") || s.substr(i).starts_with("<error :>") ||
                            s.substr(i).starts_with("<warning :>"))) {
      out += "<dorvan:lt>";  // a text that reads like an escape stays that text
    } else {
      out += c;
    }
  }
}

void WriteTsvExport(const TDataSet& ds, const TExportColumns& columns, std::ostream& out) {
  // The byte order mark opens the first block, and the header line then names each chosen column.
  std::string block = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.fields.size(); ++i) {
    if (i) block += '\t';
    block += TsvHeaderCell(ds.Field(columns.fields[i]));
  }
  block += "\r\n";
  for (int r = 0; r < ds.RecordCount(); ++r) {
    for (size_t i = 0; i < columns.fields.size(); ++i) {
      if (i) block += '\t';
      const int f = columns.fields[i];
      // A NULL cell appends nothing, which leaves it empty between its tabs.
      if (auto v = ds.StoredValue(r, f)) AppendTsvCell(ds.Field(f), *v, block);
    }
    block += "\r\n";
    // Flushing only after a whole row keeps every write on a row boundary. The last block is
    // written after the loop, even when it is empty.
    if (block.size() >= kBlock) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

std::string XmlAttributeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // An "_x" in the name is itself escaped; otherwise a reader would take it for the start of a
      // code escape.
      const bool escapeLike = c == '_' && i + 1 < name.size() && name[i + 1] == 'x';
      // A character not allowed at its place, such as the "1" of "1st", becomes "_x0031_".
      if ((out.empty() ? IsNameStart(c) : IsNameChar(c)) && !escapeLike) out += static_cast<char>(c);
      else AppendCodeEscape(c, out);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence as its code point; any other byte as itself, so
    // that what a reader decodes is written again the same way.
    const size_t len = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    // The lead byte decides the length: 0xC2 to 0xDF give two, 0xE0 to 0xEF three, 0xF0 to 0xF7
    // four. The lead's value bits are c masked with 0x7F >> len, which is 0x1F for two bytes.
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    size_t k = 1;
    for (; len > 1 && k < len && i + k < name.size() && (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Only a complete sequence counts, and only if it is not overlong (kLeast), not above 0x10FFFF
    // and not a surrogate. "é" (C3 A9) gives "_x00E9_", while a lone 0xC3 is escaped alone and the
    // scan moves on by one byte.
    const bool whole = len > 1 && k == len && cp >= kLeast[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    AppendCodeEscape(whole ? cp : c, out);
    i += whole ? len : 1;
  }
  return out;
}

namespace {

// The code of "_x" + `digits` hex digits + "_" at `at`, or nothing.
std::optional<unsigned> CodeEscapeAt(std::string_view s, size_t at, size_t digits) {
  // At least digits + 3 bytes must remain, with "_x" before the digits and "_" after them.
  if (at + 3 + digits > s.size() || s.compare(at, 2, "_x") != 0 || s[at + 2 + digits] != '_') return std::nullopt;
  unsigned cp = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = s[at + 2 + i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    cp = cp * 16 + static_cast<unsigned>(d);
  }
  if (cp > 0x10FFFF) return std::nullopt;
  return cp;
}

}  // namespace

std::string NameFromXmlAttributeName(std::string_view xmlName) {
  std::string out;
  for (size_t i = 0; i < xmlName.size();) {
    // The four-digit form is tried first; an eight-digit escape fails it because its fifth digit
    // stands where "_" is required. Text that is no valid escape is copied byte by byte.
    if (auto cp = CodeEscapeAt(xmlName, i, 4)) {
      AppendUtf8(out, *cp);
      i += 7;
    } else if (auto wide = CodeEscapeAt(xmlName, i, 8)) {
      AppendUtf8(out, *wide);
      i += 11;
    } else {
      out += xmlName[i++];
    }
  }
  return out;
}

void WritePacketExport(const TDataSet& ds, const TExportColumns& columns, std::ostream& out) {
  const std::string crlf = "\r\n";
  std::string block = "<?xml version=\"1.0\" standalone=\"yes\" ?>" + crlf + "<DATAPACKET Version=\"2.0\">" + crlf +
                      "  <METADATA>" + crlf + "    <FIELDS>" + crlf;
  std::vector<std::string> names;
  for (int f : columns.fields) {
    // This is a copy, so changing AutoInc to Integer affects only the packet header.
    TFieldDef field = ds.Field(f);
    if (field.type == FieldType::AutoInc) field.type = FieldType::Integer;  // the packet has no word for it
    block += DataPacketFieldLine(field) + crlf;
    // Each column's attribute opening is built once and reused for every row.
    names.push_back(" " + XmlAttributeName(ds.Field(f).name) + "=\"");
  }
  block += "    </FIELDS>" + crlf + "  </METADATA>" + crlf + "<ROWDATA>" + crlf;
  for (int r = 0; r < ds.RecordCount(); ++r) {
    block += "<ROW";
    for (size_t i = 0; i < columns.fields.size(); ++i) {
      auto v = ds.StoredValue(r, columns.fields[i]);
      if (!v) continue;  // NULL: no attribute
      block += names[i];
      // Values are escaped for an attribute in double quotes.
      AppendXmlEscaped(*v, block);
      block += '"';
    }
    block += " />" + crlf;
    if (block.size() >= kBlock) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  block += "  </ROWDATA>" + crlf + "</DATAPACKET>";
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace dorvan
