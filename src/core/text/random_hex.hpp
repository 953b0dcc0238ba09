#pragma once

#include <cstddef>
#include <string>

namespace tamrel::text {

// 2 × `bytes` lower-case hexadecimal characters from the system's cryptographic random source.
// A random source that fails stops the process: a predictable token or password is worse than
// none.
std::string randomHex(size_t bytes);

}  // namespace tamrel::text
