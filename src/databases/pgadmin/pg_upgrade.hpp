#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "core/error/error.hpp"

namespace tamrel::databases {

// Where the backups taken before each upgrade stay (mode 0700); the agent never removes them.
inline constexpr const char* pgUpgradeBackupDir = "/var/lib/tamrel/pg-upgrade-backups";

// "pre-upgrade-<from>-to-<to>-<YYYYMMDD-HHMMSS in UTC>.sql".
std::string pgUpgradeBackupName(int from, int to, std::chrono::system_clock::time_point at);

// Writes the plain SQL of "sudo -u postgres pg_dumpall" to `path`, a new file of mode 0600 (an
// existing file or link there is left alone and fails the dump), ended by `stop` or `deadline`.
// Fails with "create dump file: <reason>" or "pg_dumpall: <run error>: <stderr>"; a failed dump
// leaves its partial file.
Result<void> pgDumpAll(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                       const std::string& path);

}  // namespace tamrel::databases
