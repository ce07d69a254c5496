// The file forms a result is exported in that the dataset itself knows: the
// tab-separated export (the form the data import reads back exactly) and the
// XML data packet, both written row by row into a stream, over the columns an
// export keeps (the gateway's "AutoRowId" never; binary columns, which a
// result holds only as a placeholder, are left out and named).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset_types.h"

namespace dorvan {

class TDataSet;

struct TExportColumns {
  std::vector<int> fields;             // the fields written, in order
  std::vector<std::string> leftOut;    // binary columns left out, by name
};
TExportColumns ExportColumnsOf(const TDataSet& ds);

// The header cell of a field: name:Type, name:string:size for sized texts.
std::string TsvHeaderCell(const TFieldDef& field);
// A text as the export writes it: CR LF, a lone CR or LF as "<dorvan:ln>",
// TAB as "<dorvan:tab>", the "<" that begins "<dorvan:", "<error :>" or
// "<warning :>" as "<dorvan:lt>" (what the import undoes, so every text reads
// back as it was).
void AppendTsvExportEscaped(std::string_view value, std::string& out);
// UTF-8 with byte-order mark, CR LF lines, the header line of the columns,
// one line per row; NULL is an empty cell and the empty text the cell
// "<dorvan:empty>"; dates "yyyy-mm-dd hh:nn:ss.zzz", booleans True/False,
// numbers as stored (64-bit integers exact).
void WriteTsvExport(const TDataSet& ds, const TExportColumns& columns, std::ostream& out);

// A field name as an XML attribute name: characters that cannot stand in a
// name (and a leading digit, ".", "-", and "_x" that would read as an escape)
// as "_xHHHH_" of their code unit; every other name unchanged.
std::string XmlAttributeName(std::string_view name);
// Undoes XmlAttributeName: each "_xHHHH_" (or "_xHHHHHHHH_") as the UTF-8 of its code.
std::string NameFromXmlAttributeName(std::string_view xmlName);
// The XML data packet of the columns (data_packet.h reads it): each field is
// named by its XmlAttributeName in FIELD and ROW alike, so that a reader that
// pairs them by name finds every value; NULL values leave their attribute out.
void WritePacketExport(const TDataSet& ds, const TExportColumns& columns, std::ostream& out);

}  // namespace dorvan
