// web.config beside the pages: <appSettings><add key= value=/> and
// <connectionStrings><add name= connectionString=/>. Read again whenever the
// file changes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "gateway_page/page_request.h"

namespace dorvan::gateway {

// Reads the file; a missing or unreadable file gives empty settings.
std::shared_ptr<const PageSettings> LoadWebConfig(const std::filesystem::path& file);

class WebConfigCache {
 public:
  explicit WebConfigCache(std::filesystem::path file) : file_(std::move(file)) {}
  // The current settings, re-read when the file's time or size changed.
  std::shared_ptr<const PageSettings> Get();

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::shared_ptr<const PageSettings> settings_;
  std::filesystem::file_time_type time_{};
  std::uintmax_t size_ = static_cast<std::uintmax_t>(-1);
  bool exists_ = false;
  bool loaded_ = false;
};

}  // namespace dorvan::gateway
