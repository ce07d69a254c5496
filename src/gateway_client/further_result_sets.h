// The result sets of an open_sql answer after the first one ([table2],
// [table3], ...): the dataset itself loads the first.
#pragma once

#include <memory>
#include <vector>

#include "gateway_client/client_dataset.h"

namespace dorvan {

// Each further result section of ds's parsed answer loaded into a dataset of
// its own with ds's settings, in order. Call it before ds's parsed tables are
// cleared; none when ds holds no parsed result.
std::vector<std::shared_ptr<TClientDataSetK>> FurtherResultSets(const TClientDataSetK& ds);

// Each further result section of the session's last parsed open_sql answer,
// loaded into a table of its own, in order. Call it before the session's
// parsed tables are cleared (the next request clears them).
std::vector<std::shared_ptr<TDataSet>> FurtherResultTables(TGatewaySession& session);

}  // namespace dorvan
