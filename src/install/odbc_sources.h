// The SQL Servers this machine's ODBC set-up names: the data sources that
// unixODBC lists (odbcinst) and the server each one points at. What the
// connection string builder offers when it works without a gateway.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// The section names of an ini text ("[name]" lines), in order.
std::vector<std::string> IniSectionNames(std::string_view text);

// The server a data source's entries name: "Server" (or "Address"), with
// ",port" when it has a "Port"; else "Servername" (a FreeTDS server name).
// Empty when it names none (a data source of another kind of database).
std::string ServerOfDataSource(std::string_view entries);

// The servers of the user's and the system's data sources, without repeats
// (compared without regard to case), in the order odbcinst lists them.
// Empty when odbcinst is missing or lists nothing.
std::vector<std::string> ListOdbcServers();

}  // namespace dorvan
