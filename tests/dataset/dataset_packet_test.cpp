// The XML data packet: written exactly, read back to the same dataset.
#include <gtest/gtest.h>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"
#include "support/temp_dir.h"
#include "support/error_of.h"

namespace dorvan {
namespace {

using test::ErrorOf;

// Compares field count, field names and each stored value, the stored form rather than display
// text. A round trip must therefore give identical storage.
void ExpectSame(const TDataSet& a, const TDataSet& b) {
  ASSERT_EQ(a.FieldCount(), b.FieldCount());
  ASSERT_EQ(a.RecordCount(), b.RecordCount());
  for (int f = 0; f < a.FieldCount(); ++f) EXPECT_EQ(a.FieldName(f), b.FieldName(f));
  for (int r = 0; r < a.RecordCount(); ++r)
    for (int f = 0; f < a.FieldCount(); ++f)
      EXPECT_EQ(a.StoredValue(r, f), b.StoredValue(r, f)) << "row " << r << " field " << f;
}

TEST(DataPacket, WrittenAsSpecifiedAndReadBack) {
  TDataSet ds;
  // This load keeps "&amp;" as text, as ValueText shows below, so the packet writes it as
  // "&amp;amp;". The cell "1,5" loads as 1.5.
  ds.LoadFromSl_HtmlTd({
      "AutoRowId:int<td>name:nvarchar:128<td>m:ntext<td>t:text<td>d:decimal:10:2<td>c:smallmoney"
      "<td>b:bit<td>dt:datetime<td>ts:timestamp",
      "1<td>a\"b&amp;c <dorvan:ln>é<td><td>&lt;x&gt;<td>1,5<td>2<td>true<td>2012-01-09 11:52:42.123<td>2001",
      "2<td><td><td><td><td><td><td><td>",
  });
  // Types and widths are those of the packet, not of the header. nvarchar:128 takes WIDTH 256,
  // decimal:10:2 is written with DECIMALS 4 and WIDTH 32, smallmoney as r8 Money, and timestamp as
  // string.uni. CR LF and é become character references.
  const std::string expected =
      "<?xml version=\"1.0\" standalone=\"yes\" ?>\r\n"
      "<DATAPACKET Version=\"2.0\">\r\n"
      "  <METADATA>\r\n"
      "    <FIELDS>\r\n"
      "<FIELD attrname=\"AutoRowId\" fieldtype=\"i4\" />\r\n"
      "<FIELD attrname=\"name\" fieldtype=\"string.uni\"  WIDTH=\"256\"/>\r\n"
      "<FIELD attrname=\"m\" fieldtype=\"bin.hex\"  SUBTYPE=\"WideText\"/>\r\n"
      "<FIELD attrname=\"t\" fieldtype=\"bin.hex\"  SUBTYPE=\"Text\"/>\r\n"
      "<FIELD attrname=\"d\" fieldtype=\"fixed\"  DECIMALS=\"4\" WIDTH=\"32\"/>\r\n"
      "<FIELD attrname=\"c\" fieldtype=\"r8\"  SUBTYPE=\"Money\"/>\r\n"
      "<FIELD attrname=\"b\" fieldtype=\"boolean\" />\r\n"
      "<FIELD attrname=\"dt\" fieldtype=\"dateTime\" />\r\n"
      "<FIELD attrname=\"ts\" fieldtype=\"string.uni\" />\r\n"
      "    </FIELDS>\r\n"
      "  </METADATA>\r\n"
      "<ROWDATA>\r\n"
      "<ROW AutoRowId=\"1\" name=\"a&quot;b&amp;amp;c &#013;&#010;&#233;\" m=\"\" t=\"&lt;x&gt;\" "
      "d=\"1.5\" c=\"2\" b=\"TRUE\" dt=\"20120109T11:52:42123\" ts=\"2001\" />\r\n"
      // NULL values leave their attribute out.
      "<ROW AutoRowId=\"2\" name=\"\" m=\"\" t=\"\" />\r\n"
      "  </ROWDATA>\r\n"
      "</DATAPACKET>";
  EXPECT_EQ(WriteDataPacket(ds), expected);

  TDataSet back;
  // Reading back halves the width, from 256 to size 128. It maps WideText to WideMemo and Money to
  // Currency.
  ReadDataPacket(back, expected);
  ExpectSame(ds, back);
  EXPECT_EQ(back.Field(1).type, FieldType::WideString);
  EXPECT_EQ(back.Field(1).size, 128);
  EXPECT_EQ(back.Field(2).type, FieldType::WideMemo);
  EXPECT_EQ(back.Field(5).type, FieldType::Currency);
  EXPECT_EQ(back.ValueText(0, 1), "a\"b&amp;c \r\né");
}

// Quotes, '=', '/>' and '<ROW' in names and values are escaped on write, so none of them ends an
// attribute or a row early.
TEST(DataPacket, HostileNamesAndValuesRoundTrip) {
  TDataSet ds;
  ds.LoadFromSl_HtmlTd({"first name:nvarchar<td>a\"=b:nvarchar<td>x:int",
                        "\" y=\"1<td>/><ROW<td>3"});
  TDataSet back;
  ReadDataPacket(back, WriteDataPacket(ds));
  ExpectSame(ds, back);
  EXPECT_EQ(back.FieldName(1), "a\"=b");
}

TEST(DataPacket, DiagnosticFileOfALoad) {
  test::TempDir dir;
  TDataSet ds;
  // Setting PacketDiagnosticFile makes the load write its packet to that path, identical to
  // WriteDataPacket's text.
  ds.PacketDiagnosticFile = (dir / "1_output.xml").string();
  ds.LoadFromSl_HtmlTd({"a:int", "1"});
  EXPECT_EQ(dir.Read("1_output.xml"), WriteDataPacket(ds));
}

// Each refused packet throws with the shared prefix. It leaves the dataset with no fields, though
// the dataset held one before the read.
TEST(DataPacket, UnreadablePacketsAreRefused) {
  const std::string head =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/>"
      "</FIELDS></METADATA><ROWDATA>";
  struct Case {
    std::string packet, error;
  } cases[] = {
      {head + "<ROW a=\"<b>1</b>\" /></ROWDATA></DATAPACKET>",
       "Data packet could not be read: markup in the value of field a"},
      {head + "<ROW a=\"x\" /></ROWDATA></DATAPACKET>",
       "Data packet could not be read: 'x' is not a valid integer value in field a"},
      {head + "<ROW a=\"1\" ", "Data packet could not be read: row data not closed"},
      {"<html>no packet</html>", "Data packet could not be read: no field list"},
  };
  for (const auto& c : cases) {
    TDataSet ds;
    ds.LoadFromSl_HtmlTd({"x:int", "1"});
    EXPECT_EQ(ErrorOf([&] { ReadDataPacket(ds, c.packet); }), c.error);
    EXPECT_EQ(ds.FieldCount(), 0);
  }
  TDataSet ok;
  // A RowState attribute is not taken as a field value, so a holds 7.
  ReadDataPacket(ok, head + "<ROW RowState=\"4\" a=\"7\" /></ROWDATA></DATAPACKET>");
  EXPECT_EQ(ok.ValueText(0, 0), "7");
}

// What an imported packet gives is written again as a packet that reads back
// the same: odd or broken widths, a name beginning with "/>", bytes that are
// no shortest UTF-8 sequence (each written as the code of the byte).
TEST(DataPacket, ReadPacketsAreWrittenAsPacketsThatReadTheSame) {
  const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  const std::string packets[] = {
      head + "<FIELD attrname=\"a\" fieldtype=\"string.uni\" WIDTH=\"1E=\"/><FIELD attrname=\"b\" "
             "fieldtype=\"string.uni\" WIDTH=\"3\"/></FIELDS></METADATA><ROWDATA><ROW a=\"x\" b=\"y\" />"
             "</ROWDATA></DATAPACKET>",
      head + "<FIELD attrname=\"/&gt;n\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW />n=\"5\" />"
             "</ROWDATA></DATAPACKET>",
      head + "<FIELD attrname=\"t\" fieldtype=\"string.uni\" WIDTH=\"20\"/></FIELDS></METADATA><ROWDATA>"
             "<ROW t=\"\xC1\xB0|\xF7\xBF\xBF\xBF|\xF8\x80|\xFF|\xC3\xA9\" /></ROWDATA></DATAPACKET>",
  };
  // The check is that writing is stable after one read: the second written text must equal the
  // first, not the source packet.
  for (const auto& packet : packets) {
    TDataSet ds;
    ReadDataPacket(ds, packet);
    ASSERT_EQ(ds.RecordCount(), 1) << packet;
    const std::string written = WriteDataPacket(ds);
    TDataSet back;
    ReadDataPacket(back, written);
    EXPECT_EQ(WriteDataPacket(back), written);
  }
  TDataSet widths;
  ReadDataPacket(widths, packets[0]);
  // "1E=" is no width, so the field reads as a string.uni without one. WIDTH 3 gives size 2.
  EXPECT_EQ(widths.Field(0).type, FieldType::Blob);  // no width: as a string.uni without one
  EXPECT_EQ(widths.Field(1).size, 2);
  TDataSet name;
  ReadDataPacket(name, packets[1]);
  // The entity in the field name is decoded, and the row attribute "/>n" is still matched to that
  // field.
  EXPECT_EQ(name.FieldName(0), "/>n");
  EXPECT_EQ(name.ValueText(0, 0), "5");
}

}  // namespace
}  // namespace dorvan
