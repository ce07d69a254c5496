/*
 * Turns the web.config beside the pages into PageSettings and caches the result. ParseWebConfig
 * reads the appSettings and connectionStrings sections from the text, and LoadWebConfig feeds it
 * the file's bytes. WebConfigCache::Get compares a stat stamp with the last one and reloads only
 * when they differ. It hands out shared pointers, so callers keep the settings they got while a
 * reload replaces them.
 */
#include "gateway_page/host/web_config.h"

#include <sys/stat.h>

#include <cstdio>

#include <pugixml.hpp>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

// The whole file; false when it cannot be opened or read (a folder, say).
bool ReadWhole(const std::filesystem::path& file, std::string& out) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

PageSettings ParseWebConfig(std::string_view xml) {
  PageSettings settings;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return settings;
  auto configuration = doc.child("configuration");
  // Entries are kept in document order, and a repeated key gives two entries.
  for (auto add : configuration.child("appSettings").children("add"))
    settings.appSettings.emplace_back(add.attribute("key").as_string(), add.attribute("value").as_string());
  // <clear/> drops the entries before it and <remove name=""/> the one of
  // that name (compared without regard to case, as the host's configuration
  // does), so inherited entries can be taken out.
  auto& strings = settings.connectionStrings;
  for (auto node : configuration.child("connectionStrings").children()) {
    std::string tag = node.name();
    if (tag == "clear") strings.clear();
    if (tag == "remove") {
      std::string name = node.attribute("name").as_string();
      // Erases every entry whose name matches, should there be several.
      std::erase_if(strings, [&](const auto& entry) { return IEquals(entry.first, name); });
    }
    if (tag == "add")
      strings.emplace_back(node.attribute("name").as_string(), node.attribute("connectionString").as_string());
  }
  return settings;
}

std::shared_ptr<const PageSettings> LoadWebConfig(const std::filesystem::path& file) {
  std::string xml;
  if (!ReadWhole(file, xml)) return std::make_shared<PageSettings>();
  return std::make_shared<PageSettings>(ParseWebConfig(xml));
}

namespace {

WebConfigCache::Stamp StampOf(const std::filesystem::path& file) {
  WebConfigCache::Stamp stamp;
  struct stat st {};
  // A file that cannot be stat'ed gives the all-default stamp, so while it stays missing each call
  // compares equal and nothing is re-read.
  if (::stat(file.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.mtimeSec = st.st_mtim.tv_sec;
  stamp.mtimeNsec = st.st_mtim.tv_nsec;
  stamp.ctimeSec = st.st_ctim.tv_sec;
  stamp.ctimeNsec = st.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace

std::shared_ptr<const PageSettings> WebConfigCache::Get() {
  // The stat is taken before the lock, so callers never wait on each other's stat.
  const Stamp stamp = StampOf(file_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_ || !(stamp == stamp_)) {
    settings_ = LoadWebConfig(file_);
    // The stamp is taken before the read, so a change made while the file is being read shows up
    // as a new stamp on the next call and is read then.
    stamp_ = stamp;
    loaded_ = true;
  }
  return settings_;
}

}  // namespace dorvan::gateway
