#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel {

// The digest a project publishes beside a release file: the first word of `<fileUrl>.sha256`,
// lower-cased, 64 (SHA-256) or 128 (SHA-512) hexadecimal characters, for downloadVerified.
// Fails with "digest <url>: <why>" ("HTTP status <n>" for an answer other than 200, "no SHA-256
// digest" for anything else in the file).
Result<std::string> fetchPublishedDigest(const std::string& fileUrl);

}  // namespace tamrel
