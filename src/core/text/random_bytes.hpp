#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tamrel::text {

// `bytes` bytes from the system's cryptographic random source. A random source that fails stops
// the process: a predictable token or password is worse than none.
std::vector<unsigned char> randomBytes(size_t bytes);

// `bytes` random bytes in the URL-safe base64 alphabet without padding (RFC 4648 section 5:
// A-Z, a-z, 0-9, "-", "_"); 18 bytes give 24 characters.
std::string randomUrlSafe(size_t bytes);

}  // namespace tamrel::text
