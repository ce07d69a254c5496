// Both gateway pages, each with its full table of modes and structure
// commands: what the host serves.
#pragma once

#include "gateway_page/request/mode_registry.h"
#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

// The page kind's table, built on first use and only read afterwards.
const ModeRegistry& PageModes(PageKind kind);

// Answers one request on the page of that kind (GatewayPage::Handle).
// Raises PageFailure when the host has to answer with its own error response.
PageAnswer ServePage(const PageRequest& request, PageKind kind);

}  // namespace dorvan::gateway
