/*
 * Produces the deployment texts by filling the templates held in deploy_templates. Each @NAME@
 * token is replaced with its value, one name at a time in list order. Both web server sites share
 * one value list built from TSiteSettings, while the unit and the desktop entry get their own
 * short lists. The README and the icon come back exactly as stored.
 */
#include "deploy/deploy_files.h"

#include <string_view>
#include <utility>
#include <vector>

namespace dorvan {

namespace deploy_templates {
extern const char* const k_nginx_site_conf;
extern const char* const k_apache_site_conf;
extern const char* const k_dorvan_gateway__service;
extern const char* const k_README_md;
extern const char* const k_dorvan_desktop;
extern const char* const k_dorvan_svg;
}  // namespace deploy_templates

namespace {

// Replaces every @NAME@ of the template.
std::string Fill(std::string text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "@" + std::string(name) + "@";
    // The search resumes just past the inserted value, so a value that itself contains the token
    // is not filled again and cannot make the loop run forever.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  return text;
}

std::vector<std::pair<std::string_view, std::string>> SiteValues(const TSiteSettings& site) {
  // The value is widened to long long before multiplying so that a large MaxBodyMb cannot overflow
  // int; the default of 64 gives 67108864 bytes.
  const long long bytes = static_cast<long long>(site.MaxBodyMb) * 1024 * 1024;
  return {{"SERVER_NAME", site.ServerName},
          {"LOCATION", site.Location},
          {"PORT", std::to_string(site.Port)},
          {"MAX_BODY_MB", std::to_string(site.MaxBodyMb)},
          {"MAX_BODY_BYTES", std::to_string(bytes)}};
}

}  // namespace

std::string NginxSite(const TSiteSettings& site) { return Fill(deploy_templates::k_nginx_site_conf, SiteValues(site)); }

std::string ApacheSite(const TSiteSettings& site) {
  return Fill(deploy_templates::k_apache_site_conf, SiteValues(site));
}

std::string ServiceUnit(const std::string& binDir, const std::string& user) {
  return Fill(deploy_templates::k_dorvan_gateway__service, {{"BINDIR", binDir}, {"SERVICE_USER", user}});
}

std::string DeploymentReadme() { return deploy_templates::k_README_md; }

std::string DesktopEntry(const std::string& program) {
  return Fill(deploy_templates::k_dorvan_desktop, {{"PROGRAM", program}});
}

std::string IconSvg() { return deploy_templates::k_dorvan_svg; }

}  // namespace dorvan
