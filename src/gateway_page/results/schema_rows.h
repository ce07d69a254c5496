// Small result sets read whole into memory, for catalog lookups whose reader
// has to be closed before the next statement runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/db/connection.h"
#include "util/encoding.h"

namespace dorvan::gateway {

class GatewayPage;

struct RowSet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // Column index by name without regard to case; -1 when missing.
  int Index(std::string_view name) const;
  // The value, nullopt for NULL or a missing column.
  std::optional<std::string> Get(size_t row, std::string_view column) const;
  // The value, "" for NULL or a missing column.
  std::string Str(size_t row, std::string_view column) const;
  bool empty() const { return rows.empty(); }
};

// The reader's current result set, read to its end.
RowSet ReadRowSet(ResultReader& reader);
// Every result set of the reader, from the current one on; the reader is
// closed afterwards.
std::vector<RowSet> ReadAllRowSets(ResultReader& reader);

// Runs a catalog query on the page's connection and reads its first result
// set whole; a failing statement ends the request with the page's SQL error answer.
RowSet QueryRowSet(GatewayPage& page, std::string_view sql);

}  // namespace dorvan::gateway
