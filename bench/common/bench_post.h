// Requests of the gateway benchmarks: a scrambled form POST to a test
// gateway's page as its account, on "bench.sqlite" beside the page, and the
// median of a run's figures.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "util/scramble.h"

namespace dorvan::bench {

using Clock = std::chrono::steady_clock;

inline size_t Collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

inline std::string Enc(const std::string& s) { return EncryptX(s, kDefaultScrambleKey); }

struct Poster {
  CURL* c = curl_easy_init();
  std::string out;
  ~Poster() { curl_easy_cleanup(c); }
  // The answer after the preamble (or the whole answer when it has none).
  std::string Post(const std::string& url, const std::string& mode,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body = "username=" + Enc("dorvan_user1") + "&password=" + Enc("tulip9") + "&mode=" + Enc(mode) +
                       "&connection_method=1&connection_string=" + Enc("bench.sqlite");
    for (const auto& [k, v] : fields) body += "&" + k + "=" + Enc(v);
    out.clear();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    if (curl_easy_perform(c) != CURLE_OK) {
      std::fprintf(stderr, "request failed: %s\n", mode.c_str());
      std::exit(1);
    }
    auto p = out.find("<br>\r\n");
    return p == std::string::npos ? out : out.substr(p + 6);
  }
};

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace dorvan::bench
