// The texts a gateway deployment is made of: the web server sites that put a
// loopback gateway behind TLS, the systemd unit that runs it, and the README
// that walks an administrator through them.
#pragma once

#include <string>

namespace dorvan {

inline constexpr int kDefaultServicePort = 8082;
inline constexpr const char* kServiceUserName = "dorvan-gateway";
inline constexpr const char* kDefaultSiteLocation = "/dorvan/";

struct TSiteSettings {
  std::string ServerName = "gateway.example.org";
  std::string Location = kDefaultSiteLocation;  // the path the gateway appears under, "/" at both ends
  int Port = kDefaultServicePort;               // the gateway's loopback port
  int MaxBodyMb = 64;                           // the gateway's gateway_max_body_mb
};

std::string NginxSite(const TSiteSettings& site);
std::string ApacheSite(const TSiteSettings& site);
// The template unit "dorvan-gateway@.service" running binDir/dorvan-gateway
// as `user`.
std::string ServiceUnit(const std::string& binDir, const std::string& user = kServiceUserName);
std::string DeploymentReadme();

// The menu entry (freedesktop.org desktop entry) starting `program`, and its
// icon (SVG, "dorvan" in the hicolor theme).
std::string DesktopEntry(const std::string& program);
std::string IconSvg();

inline constexpr const char* kNginxSiteFileName = "nginx-site.conf";
inline constexpr const char* kApacheSiteFileName = "apache-site.conf";
inline constexpr const char* kServiceUnitFileName = "dorvan-gateway@.service";
inline constexpr const char* kDeploymentReadmeFileName = "README.md";

}  // namespace dorvan
