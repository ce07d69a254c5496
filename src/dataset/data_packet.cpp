/*
 * Writes a dataset as an XML data packet through the shared packet export and reads such a packet
 * back with a hand-written scanner instead of an XML parser. A read first turns each FIELD element
 * of the FIELDS list into a field definition. It then goes through ROWDATA, matching each ROW
 * attribute to a field by name and checking its value as a stored value. Every read failure is
 * raised through one helper with a common prefix. The dataset is reset before anything is read, so
 * a failed read leaves it empty.
 */
#include "dataset/data_packet.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dataset/dataset.h"
#include "dataset/dataset_export.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Writes the value as given after a leading blank; the callers shown pass only type names and
// numbers.
std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

// XML needs these four escaped inside an attribute value; other characters of
// a name are written as they are.
std::string EscapeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Every read error goes through here, which gives the message its "Data packet could not be read:
// " prefix.
[[noreturn]] void Unreadable(const std::string& why) {
  throw std::runtime_error("Data packet could not be read: " + why);
}

// Attributes of one element from `p` (just after its name) to "/>" or ">".
std::vector<std::pair<std::string, std::string>> ReadAttributes(std::string_view t, size_t& p) {
  std::vector<std::pair<std::string, std::string>> attrs;
  // An attribute name runs from the first non-blank to the next `="`, and its value runs to the
  // next quote, still escaped. The loop leaves `p` on the "/" or ">" that closes the element, and
  // reaching the end of the text first throws.
  for (;;) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
    if (p >= t.size()) Unreadable("element not closed");
    if (t[p] == '/' || t[p] == '>') break;
    size_t eq = t.find("=\"", p);
    if (eq == std::string_view::npos) Unreadable("attribute without value");
    size_t close = t.find('"', eq + 2);
    if (close == std::string_view::npos) Unreadable("attribute value not closed");
    attrs.emplace_back(std::string(t.substr(p, eq - p)), std::string(t.substr(eq + 2, close - eq - 2)));
    p = close + 1;
  }
  return attrs;
}

std::string Get(const std::vector<std::pair<std::string, std::string>>& attrs, const char* name) {
  // Matches names without regard to case and takes the first match; a missing attribute gives the
  // empty string.
  for (const auto& [n, v] : attrs)
    if (IEquals(n, name)) return v;
  return {};
}

TFieldDef FieldFromAttributes(const std::vector<std::pair<std::string, std::string>>& attrs) {
  TFieldDef f;
  f.name = NameFromXmlAttributeName(XmlUnescape(Get(attrs, "attrname")));
  const std::string type = Get(attrs, "fieldtype");
  const std::string subtype = Get(attrs, "SUBTYPE");
  // WIDTH counts bytes of two per character; an odd one rounds up, so that
  // a field read back is written with a width that reads the same again.
  int width = 0;
  if (!TryParseInt(Get(attrs, "WIDTH"), width) || width < 0) width = 0;
  if (type == "string.uni" || type == "string") {
    // For example, WIDTH 21 gives size 11, which is written back as WIDTH 22 and reads again as
    // 11. A width that is zero, missing or unreadable makes the field a Blob.
    if (width > 0) f.type = FieldType::WideString, f.size = width / 2 + width % 2;
    else f.type = FieldType::Blob;
  } else if (type == "bin.hex") {
    f.type = subtype == "Text" ? FieldType::Memo : subtype == "WideText" ? FieldType::WideMemo
                                                                         : FieldType::Blob;
  } else if (type == "i4") {
    f.type = FieldType::Integer;
  } else if (type == "i2" || type == "i1" || type == "ui1") {
    f.type = FieldType::Smallint;
  } else if (type == "i8") {
    f.type = FieldType::Largeint;
  } else if (type == "boolean") {
    f.type = FieldType::Boolean;
  } else if (type == "r8") {
    f.type = subtype == "Money" ? FieldType::Currency : FieldType::Float;
  } else if (type == "fixed") {
    // A fixed field starts at precision 19 and scale 4; a readable DECIMALS replaces only the
    // scale.
    f.type = FieldType::BCD;
    f.precision = 19;
    f.scale = 4;
    int decimals = 0;
    if (TryParseInt(Get(attrs, "DECIMALS"), decimals)) f.scale = decimals;
  } else if (type == "dateTime") {
    f.type = FieldType::DateTime;
  } else if (type == "date") {
    f.type = FieldType::Date;
  } else if (type == "time") {
    f.type = FieldType::Time;
  } else {
    // An unknown or missing fieldtype stops the whole read and names the field.
    Unreadable("unknown field type \"" + type + "\" of field " + f.name);
  }
  f.required = IEquals(Get(attrs, "required"), "true");
  return f;
}

}  // namespace

std::string DataPacketFieldLine(const TFieldDef& f) {
  std::string type, extra;
  // String and WideString are both written as string.uni at two bytes per character, so a String
  // field reads back as WideString. BCD is always written with DECIMALS 4 and WIDTH 32.
  switch (f.type) {
    case FieldType::Memo: type = "bin.hex", extra = Attribute("SUBTYPE", "Text"); break;
    case FieldType::WideMemo: type = "bin.hex", extra = Attribute("SUBTYPE", "WideText"); break;
    case FieldType::String:
    case FieldType::WideString:
      type = "string.uni", extra = Attribute("WIDTH", std::to_string(2 * f.size));
      break;
    case FieldType::BCD:
      type = "fixed", extra = Attribute("DECIMALS", "4") + Attribute("WIDTH", "32");
      break;
    case FieldType::Currency: type = "r8", extra = Attribute("SUBTYPE", "Money"); break;
    default: type = DataTypeToXMLString(f.type);
  }
  // The name the rows use for it, so that FIELD and ROW pair by name.
  return "<FIELD attrname=\"" + EscapeName(XmlAttributeName(f.name)) + "\" fieldtype=\"" + type + "\" " + extra + "/>";
}

std::string WriteDataPacket(const TDataSet& ds) {
  TExportColumns all;
  for (int f = 0; f < ds.FieldCount(); ++f) all.fields.push_back(f);
  std::ostringstream out;
  WritePacketExport(ds, all, out);
  return std::move(out).str();
}

void WriteDataPacketFile(const TDataSet& ds, const std::string& fileName) {
  std::string text = WriteDataPacket(ds);
  // The whole text is built before the file is opened, and binary mode keeps the line ends as
  // written. A failed open or write shows in the stream state and throws.
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("Could not write " + fileName);
}

void ReadDataPacket(TDataSet& ds, std::string_view t) {
  // Resetting first means any throw below leaves the dataset empty.
  ds.ResetDataSet();
  size_t fieldsAt = t.find("<FIELDS>"), fieldsEnd = t.find("</FIELDS>");
  if (t.find("<DATAPACKET") == std::string_view::npos || fieldsAt == std::string_view::npos ||
      fieldsEnd == std::string_view::npos || fieldsEnd < fieldsAt)
    Unreadable("no field list");
  std::vector<TFieldDef> fields;
  // Searching for "<FIELD " with its blank skips "<FIELDS>". Each search resumes where the last
  // element's attributes ended, and a FIELD past "</FIELDS>" is not read.
  for (size_t p = t.find("<FIELD ", fieldsAt); p != std::string_view::npos && p < fieldsEnd;
       p = t.find("<FIELD ", p)) {
    p += 7;
    fields.push_back(FieldFromAttributes(ReadAttributes(t, p)));
  }
  if (fields.empty()) Unreadable("no field list");

  // Rows are looked for only after the field list, and the blank in "<ROW " keeps "<ROWDATA" from
  // matching. A packet without ROWDATA gives fields and no rows.
  size_t rowsAt = t.find("<ROWDATA", fieldsEnd), rowsEnd = t.find("</ROWDATA>", fieldsEnd);
  std::vector<TRow> rows;
  if (rowsAt != std::string_view::npos) {
    if (rowsEnd == std::string_view::npos) Unreadable("row data not closed");
    TRowBuilder b;
    std::vector<std::optional<std::string>> values(fields.size());
    // Rows name a field by its XML name (a name XML cannot hold is encoded);
    // packets of older writers used the name as it is.
    std::vector<std::string> xmlNames;
    for (const auto& f : fields) xmlNames.push_back(XmlAttributeName(f.name));
    for (size_t p = t.find("<ROW ", rowsAt); p != std::string_view::npos && p < rowsEnd;
         p = t.find("<ROW ", p)) {
      p += 5;
      // Each field starts every row as NULL and stays NULL unless an attribute sets it; a field
      // named twice keeps its last value.
      for (auto& v : values) v.reset();
      // Names may hold blanks, so each attribute is matched against the field
      // names (in field order first) rather than cut at blanks.
      size_t next = 0;
      for (;;) {
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
        if (p >= rowsEnd) Unreadable("row not closed");
        // Names are written as they are, so one may begin with "/>": the
        // field names are tried before the end of the row.
        size_t field = fields.size(), valueAt = 0;
        for (size_t k = 0; k < fields.size(); ++k) {
          // The search starts at the field after the last one matched and wraps round. With fields
          // a, b, c and b just read, the order tried is c, a, b, so rows written in field order
          // match on the first try.
          size_t i = (next + k) % fields.size();
          for (const std::string* name : {&xmlNames[i], &fields[i].name}) {
            if (t.compare(p, name->size(), *name) == 0 && t.compare(p + name->size(), 2, "=\"") == 0) {
              field = i, valueAt = p + name->size() + 2;
              break;
            }
          }
          if (field != fields.size()) break;
        }
        if (field == fields.size() && t.compare(p, 2, "/>") == 0) {
          p += 2;
          break;
        }
        if (field == fields.size()) {  // RowState and other attributes of no field
          size_t eq = t.find("=\"", p);
          size_t close = eq == std::string_view::npos ? eq : t.find('"', eq + 2);
          if (close == std::string_view::npos || close > rowsEnd) Unreadable("malformed row");
          p = close + 1;
          continue;
        }
        size_t close = t.find('"', valueAt);
        if (close == std::string_view::npos || close > rowsEnd) Unreadable("malformed row");
        std::string_view raw = t.substr(valueAt, close - valueAt);
        if (raw.find('<') != std::string_view::npos)
          Unreadable("markup in the value of field " + fields[field].name);
        std::string value = XmlUnescape(raw);
        const FieldType type = fields[field].type;
        // An empty value of a non-text field stays NULL, while an empty value of a text field is
        // stored as the empty string. Validation errors are raised again as read errors that name
        // the field.
        if (!value.empty() || IsTextType(type)) {
          try {
            ValidateStored(value, type);
          } catch (const std::exception& e) {
            Unreadable(std::string(e.what()) + " in field " + fields[field].name);
          }
          values[field] = std::move(value);
        }
        p = close + 1;
        next = field + 1;
      }
      rows.push_back(TRow::FromValues(values));
    }
  }
  // Assign resets once more and puts the cursor on the first row; the initialized flag is set only
  // after everything has been read.
  ds.Assign(std::move(fields), std::move(rows));
  ds.fInitialized = true;
}

}  // namespace dorvan
