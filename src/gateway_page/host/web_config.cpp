#include "gateway_page/host/web_config.h"

#include <pugixml.hpp>

namespace dorvan::gateway {

std::shared_ptr<const PageSettings> LoadWebConfig(const std::filesystem::path& file) {
  auto settings = std::make_shared<PageSettings>();
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return settings;
  auto configuration = doc.child("configuration");
  for (auto add : configuration.child("appSettings").children("add"))
    settings->appSettings.emplace_back(add.attribute("key").as_string(), add.attribute("value").as_string());
  for (auto node : configuration.child("connectionStrings").children()) {
    std::string tag = node.name();
    if (tag == "clear") settings->connectionStrings.clear();
    if (tag == "add")
      settings->connectionStrings.emplace_back(node.attribute("name").as_string(),
                                               node.attribute("connectionString").as_string());
  }
  return settings;
}

std::shared_ptr<const PageSettings> WebConfigCache::Get() {
  std::error_code ec;
  bool exists = std::filesystem::exists(file_, ec);
  auto time = exists ? std::filesystem::last_write_time(file_, ec) : std::filesystem::file_time_type{};
  auto size = exists ? std::filesystem::file_size(file_, ec) : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_ || exists != exists_ || time != time_ || size != size_) {
    settings_ = LoadWebConfig(file_);
    exists_ = exists;
    time_ = time;
    size_ = size;
    loaded_ = true;
  }
  return settings_;
}

}  // namespace dorvan::gateway
