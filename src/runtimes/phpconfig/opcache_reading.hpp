#pragma once

#include <string>

#include "core/routes/refusal.hpp"
#include "runtimes/phpconfig/opcache_status.hpp"

namespace tamrel::runtimes {

// The OPcache figures of a checked PHP branch: the shared master's through its socket in
// `socketDir` (source "fpm"), else the command-line interpreter's (source "cli"), which only show
// whether the extension is there and on. Refusals (500): the interpreter fails (the failure,
// "PHP <version> CLI nicht verfügbar oder fehlgeschlagen") or prints no figures ("parse_error",
// "OPcache-Status konnte nicht geparst werden").
Outcome<OpcacheStatus> readOpcacheStatus(const std::string& version,
                                         const std::string& socketDir = fpmSocketDir);

}  // namespace tamrel::runtimes
