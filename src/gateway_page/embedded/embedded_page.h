// The embedded page (DorvanCe.aspx, SQLite database files): its whole table
// of modes and structure commands.
#pragma once

#include "gateway_page/request/mode_registry.h"

namespace dorvan::gateway {

void RegisterEmbeddedPage(ModeRegistry& registry);

}  // namespace dorvan::gateway
