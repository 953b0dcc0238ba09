#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// The full paths of certbot's per-lineage renewal settings (INI texts), by name: entries ending in
// ".conf" that are not directories. None when the directory cannot be listed (certbot never ran
// here).
std::vector<std::string> renewalFilePaths();

// Replaces a renewal file whole, so certbot never reads half of it, keeping its mode and owner.
Result<void> rewriteRenewalFile(const std::string& path, const std::string& text);

}  // namespace tamrel
