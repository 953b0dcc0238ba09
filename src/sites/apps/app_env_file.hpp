#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sites {

// The environment file of a customer's application unit: a header line, then one KEY=value line
// per line of `text` whose key matches "^[A-Za-z_][A-Za-z0-9_]*$" (blank lines, comments and
// lines without "=" are skipped; carriage returns and line feeds leave the values). A value that
// would make systemd read on into the next line (an open quote, a trailing backslash) is skipped
// with a warning, so one line can never change another variable. The directory is made 0700, the
// file is written 0600 aside and renamed over the target. Failures: "mkdir app env dir: …",
// "write app env file: …", "rename app env file: …".
Result<void> writeAppEnvFile(const std::string& path, std::string_view text);

// The text writeAppEnvFile writes.
std::string renderAppEnvFile(std::string_view text);

}  // namespace tamrel::sites
