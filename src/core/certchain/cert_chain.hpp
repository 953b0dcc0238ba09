#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel {

// How many PEM certificate blocks the file at `path` holds; the content is not parsed further.
Result<int> countPEMCerts(const std::string& path);

// Succeeds when the file holds at least two certificates (a leaf and its intermediate). A file
// with fewer fails with "chain at <path> is leaf-only (<n> cert) — intermediate missing"; a file
// that cannot be read fails with the read error as it is.
Result<void> verifyCertChain(const std::string& path);

}  // namespace tamrel
