// What the gateway refuses before any login because of where a request comes
// from: requests that a browser makes for a web page of another site (form
// posts, DNS rebinding), and serving the network with the password every
// gateway folder is set up with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_page/http/http_request.h"

namespace dorvan::gateway {

// True when the address (numeric, or a name such as "localhost") stands only
// for loopback addresses (127.0.0.0/8, ::1). Names are resolved; one that
// cannot be resolved is not loopback.
bool IsLoopbackAddress(std::string_view address);

// The refusal (403) of a request a browser sent on behalf of another site:
// an Origin that is neither this machine's loopback names nor the request's
// own Host, or a Sec-Fetch-Site other than "same-origin" and "none". On a
// loopback bind (loopbackBindAddress not empty: the address the server is
// bound to) the Host must also be 127.0.0.1, localhost, [::1] or that
// address, with or without a port: a host name that merely resolves to this
// machine is how a rebinding page reads answers. nullopt when the request may
// go on.
std::optional<HttpError> CheckRequestSite(const RequestHead& head, std::string_view loopbackBindAddress);

// Empty when the folder may be served on bindAddress; otherwise the message
// why not: a bind beyond this machine while the credentials file the pages
// read holds the shipped password (under any scramble key).
std::string CheckBindAllowed(const std::filesystem::path& folder, std::string_view bindAddress);

// True when the credentials file the folder's pages read holds the shipped
// password (under any scramble key).
bool HoldsShippedPassword(const std::filesystem::path& folder);

}  // namespace dorvan::gateway
