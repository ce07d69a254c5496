// The data packet reader, which reads the XML files a user imports. A packet
// that reads raises only the reader's own error; one that reads becomes a
// dataset whose every cell can be shown and exported, and whose packet, when
// it can be written (and its field names hold no markup), reads back to the
// same packet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"

namespace {
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view packet(reinterpret_cast<const char*>(data), size);
  dorvan::TDataSet ds;
  try {
    dorvan::ReadDataPacket(ds, packet);
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).rfind("Data packet could not be read: ", 0) != 0) Broken(e.what());
    if (ds.FieldCount() != 0 || ds.RecordCount() != 0) Broken("a packet that failed left fields or rows");
    return 0;
  }
  for (int r = 0; r < ds.RecordCount(); ++r)
    for (int f = 0; f < ds.FieldCount(); ++f) (void)ds.ValueText(r, f);
  (void)ds.ExportToTsvText(dorvan::TDataSet::TTsvTypeWords::AnyType);

  // Rows name their fields as the names are, so a name holding markup or a
  // line break cannot come back the same; the round trip is checked for the others.
  for (const auto& f : ds.Fields())
    if (f.name.find_first_of("<>\"&=/\r\n") != std::string::npos) return 0;

  std::string written;
  try {
    written = dorvan::WriteDataPacket(ds);
  } catch (const std::runtime_error&) {
    return 0;  // a field type the packet has no word for
  }
  dorvan::TDataSet again;
  try {
    dorvan::ReadDataPacket(again, written);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", written.c_str());
    Broken(e.what());
  }
  if (again.FieldCount() != ds.FieldCount() || again.RecordCount() != ds.RecordCount())
    Broken("the written packet reads back to another shape");
  const std::string rewritten = dorvan::WriteDataPacket(again);
  if (rewritten != written) {
    std::fprintf(stderr, "%s\n----\n%s\n", written.c_str(), rewritten.c_str());
    Broken("the written packet reads back to another packet");
  }
  return 0;
}
