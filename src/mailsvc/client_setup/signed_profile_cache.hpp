#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tamrel::mailsvc {

// Signed configuration profiles by what went into the signature (the profile's text and the
// signing certificate's identity): a repeat is answered without running openssl again. Holds
// `capacity` profiles; the oldest goes first.
class SignedProfileCache {
  public:
    explicit SignedProfileCache(std::size_t capacity) : capacity_(capacity) {}

    std::optional<std::string> find(const std::string& key);
    void store(const std::string& key, std::string signedBytes);

  private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> entries_;
    std::deque<std::string> order_;  // keys, oldest first
};

}  // namespace tamrel::mailsvc
