// Failed logins per client address: after a few, each further failure is
// answered later, the wait doubling up to a cap, so that guessing passwords
// from one address gets slow. A right password is never held up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dorvan::gateway {

class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFreeFailures = 5;  // answered at once
  static constexpr std::chrono::milliseconds kFirstWait{250};
  static constexpr std::chrono::milliseconds kLongestWait{4000};
  // An address without a failure for this long starts afresh.
  static constexpr std::chrono::minutes kForgetAfter{15};
  // Addresses remembered at most; the longest quiet go first.
  static constexpr std::size_t kMaxAddresses = 10000;

  // Counts a failed login from the address; the time its answer waits.
  std::chrono::milliseconds Failed(const std::string& address, Clock::time_point now);
  // A login from the address succeeded: its failures are forgotten.
  void Succeeded(const std::string& address);

  // The gateway's one table.
  static FailedLogins& Shared();

  // What failures are counted under: the loopback range (127.0.0.0/8, ::1)
  // as one, another IPv4 address as it is, an IPv6 address by its /64
  // network (one machine commonly holds a whole /64).
  static std::string AddressKey(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
  };
  void MakeRoom(Clock::time_point now);

  std::mutex mutex_;
  // The table's size, read without the lock: a right password on an empty
  // table takes no lock.
  std::atomic<std::size_t> size_{0};
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace dorvan::gateway
