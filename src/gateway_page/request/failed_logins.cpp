/*
 * Counts failed logins per client key in one map guarded by a mutex and turns repeated failures
 * into a growing answer delay. Failed adds a failure and gives the wait, Succeeded drops the key,
 * and MakeRoom evicts entries when the map is full. size_ mirrors the map's size so Succeeded can
 * skip the lock.
 */
#include "gateway_page/request/failed_logins.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace dorvan::gateway {

std::string FailedLogins::AddressKey(const std::string& address) {
  unsigned char bytes[16];
  // The whole loopback range is one client: any local program may send from 127.0.0.2 too.
  if ((address.find(':') == std::string::npos && ::inet_pton(AF_INET, address.c_str(), bytes) == 1 && bytes[0] == 127) ||
      address == "::1")
    return "loopback";
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
  // Zeroing the low 64 bits makes every address in one /64 share a key.
  std::memset(bytes + 8, 0, 8);
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, bytes, text, sizeof text)) return address;
  return std::string(text) + "/64";
}

std::chrono::milliseconds FailedLogins::Failed(const std::string& address, Clock::time_point now) {
  const std::string key = AddressKey(address);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) MakeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
    size_.store(entries_.size(), std::memory_order_relaxed);
  } else if (now - it->second.last >= kForgetAfter) {
    // After a quiet spell the entry is kept, but its count starts again from zero.
    it->second.failures = 0;
  }
  Entry& e = it->second;
  // The cap at 1000 keeps the count from overflowing.
  e.failures = std::min(e.failures + 1, 1000);
  e.last = now;
  const int beyond = e.failures - kFreeFailures;
  if (beyond <= 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = kFirstWait;
  // Example: the 6th failure gives beyond=1, so 250 ms; the 7th gives 500 ms; the 10th doubles
  // four times to 4000 ms, the cap.
  for (int i = 1; i < beyond && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, kLongestWait);
}

void FailedLogins::Succeeded(const std::string& address) {
  if (size_.load(std::memory_order_relaxed) == 0) return;
  const std::string key = AddressKey(address);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(key);
  size_.store(entries_.size(), std::memory_order_relaxed);
}

void FailedLogins::MakeRoom(Clock::time_point now) {
  // Stale entries go first; the oldest remaining entry is evicted only if the map is still full.
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last >= kForgetAfter; });
  if (entries_.size() < kMaxAddresses) return;
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  entries_.erase(oldest);
  size_.store(entries_.size(), std::memory_order_relaxed);
}

FailedLogins& FailedLogins::Shared() {
  static FailedLogins table;
  return table;
}

}  // namespace dorvan::gateway
