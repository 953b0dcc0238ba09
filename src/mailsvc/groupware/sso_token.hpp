#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::mailsvc::groupware {

// The single sign-on token the panel hands a mailbox user's browser: a 12-byte nonce followed by
// the AES-256-GCM ciphertext and its tag, under the key SHA-256(AGENT_TOKEN), in unpadded
// URL-safe base64. The payload is the JSON object {"e": address, "p": password, "x": expiry}.

struct SSOTokenPayload {
    std::string email;
    std::string password;
    std::int64_t expiry = 0;  // seconds since 1970-01-01 UTC
};

// Failures: "decode token: …", "token too short", "decrypt: …", or the payload's JSON error.
Result<SSOTokenPayload> decryptSSOToken(std::string_view token, std::string_view agentToken);

// Unpadded URL-safe base64 ("-" and "_"); "=", "+", "/" and anything else outside that alphabet
// fail.
std::optional<std::string> decodeBase64URL(std::string_view encoded);

// The tokens used so far, each remembered by its digest until its expiry, so a link that
// reached a log, a history or a Referer cannot log in again. What is kept is bounded by what the
// panel issued and has not expired.
class UsedSSOTokens {
  public:
    // True the first time `token` (with `expiry`) is claimed; false while it is remembered.
    bool claim(std::string_view token, std::int64_t expiry, std::int64_t now);

  private:
    std::mutex mutex_;
    std::map<std::string, std::int64_t> expiries_;  // digest → expiry
};

}  // namespace tamrel::mailsvc::groupware
