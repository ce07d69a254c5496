// The XML data packet of a dataset: written for the XML export and the
// diagnostic file of a load, read back for the XML import.
#pragma once

#include <string>
#include <string_view>

#include "dataset/dataset_types.h"

namespace dorvan {

class TDataSet;

// The FIELD line of one field definition; raises "unknown field type in
// DataTypeToXMLString" for an AutoInc field.
std::string DataPacketFieldLine(const TFieldDef& field);
// The whole packet, lines joined by CR LF.
std::string WriteDataPacket(const TDataSet& ds);
void WriteDataPacketFile(const TDataSet& ds, const std::string& fileName);
// Loads a packet written by WriteDataPacket (or by the same format elsewhere).
// The dataset is emptied first; a packet that cannot be read raises
// "Data packet could not be read: " + the reason and leaves it empty.
void ReadDataPacket(TDataSet& ds, std::string_view packet);

}  // namespace dorvan
