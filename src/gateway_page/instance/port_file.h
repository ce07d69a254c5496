// The file through which a gateway tells the port it listens on:
// "DorvanPortRequest.ini" in the folder it serves, holding the number alone.
// The gateway writes it; whoever started the gateway reads it.
#pragma once

#include <filesystem>
#include <optional>

namespace dorvan::gateway {

inline constexpr const char* kPortFileName = "DorvanPortRequest.ini";

// Writes the port, replacing the file at once (a reader never sees half of
// it); false when it cannot be written.
bool WritePortFile(const std::filesystem::path& folder, int port);
// The port the file holds; nullopt when it is missing or holds no port.
std::optional<int> ReadPortFile(const std::filesystem::path& folder);

}  // namespace dorvan::gateway
