// SQLite's error messages in SQL Server's words, so that a user of the
// embedded page reads what SQL Server would have said of the same fault.
#pragma once

#include <string>
#include <string_view>

namespace dorvan::gateway {

// The message of the same meaning SQL Server gives; `sql` is the statement
// that failed (its verb names the statement in constraint messages). A
// message without a counterpart comes back as it is.
std::string SqlServerWordsFor(std::string_view message, std::string_view sql);

}  // namespace dorvan::gateway
