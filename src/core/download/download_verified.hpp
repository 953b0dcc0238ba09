#pragma once

#include <sys/types.h>

#include <string>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"

namespace tamrel {

// Fetches `url` (http or https only, also across redirects) and installs it at `dest` only when
// its SHA-256 digest, as 64 lowercase hexadecimal characters, equals `expectedSha256` exactly (an
// expected digest of 96 or 128 hexadecimal characters is compared with the SHA-384 or SHA-512
// digest instead).
// The body streams through the digest into a temporary file beside `dest` and is renamed over it
// once it checks out, so a failed, cut or mismatched download leaves the previous file as it was
// and no temporary file behind. A new file gets `mode`; a file that is replaced keeps its mode and
// owner. Memory use does not grow with the size of the file. `stop` ends the transfer early
// ("timed out" or "cancelled"), leaving the same as any other failure. Logs nothing.
Result<void> downloadVerified(const std::string& url, const std::string& dest,
                              const std::string& expectedSha256, mode_t mode,
                              const TransferStop& stop = {});

// The same for a moving release that has no fixed digest: an https `url` (its certificate checked
// and no redirect to plain http) is trusted by itself, and a non-empty `expectedSha256` is checked
// in addition. Without a digest a plain http address fails ("download <url>: without a digest
// only an https address is trusted").
Result<void> downloadOverHttps(const std::string& url, const std::string& dest,
                               const std::string& expectedSha256, mode_t mode,
                               const TransferStop& stop = {});

}  // namespace tamrel
