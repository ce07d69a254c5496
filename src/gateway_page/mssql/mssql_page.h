// The SQL Server page (Dorvan.aspx): its whole table of modes and structure
// commands.
#pragma once

#include "gateway_page/request/mode_registry.h"

namespace dorvan::gateway {

void RegisterSqlServerPage(ModeRegistry& registry);

}  // namespace dorvan::gateway
