// web.config beside the pages: <appSettings><add key= value=/> and
// <connectionStrings><add name= connectionString=/>. Read again whenever the
// file changes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

// The settings in the text of a web.config; text that is not well-formed XML
// gives empty settings.
PageSettings ParseWebConfig(std::string_view xml);

// Reads the file; a missing or unreadable file gives empty settings.
std::shared_ptr<const PageSettings> LoadWebConfig(const std::filesystem::path& file);

class WebConfigCache {
 public:
  explicit WebConfigCache(std::filesystem::path file) : file_(std::move(file)) {}
  // The current settings, re-read when the file's identity, time or size
  // changed (one stat per call).
  std::shared_ptr<const PageSettings> Get();

  // What a stat tells about the file; equal stamps mean an unchanged file.
  struct Stamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::shared_ptr<const PageSettings> settings_;
  Stamp stamp_;
  bool loaded_ = false;
};

}  // namespace dorvan::gateway
