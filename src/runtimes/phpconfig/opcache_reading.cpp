/*
 * Reads the OPcache figures of a branch from the shared FPM master, and runs the command-line
 * interpreter when that fails for whatever reason. Both ways use the same script body and the same
 * decoder, so the results have the same shape and `source` tells them apart. An FPM failure is
 * only logged at debug level; a refusal comes from the command-line step alone. The version
 * becomes part of a program name, so it must be checked before the call.
 */
#include "runtimes/phpconfig/opcache_reading.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::runtimes {

Outcome<OpcacheStatus> readOpcacheStatus(const std::string& version, const std::string& socketDir) {
    auto fpm = queryFPMOpcache(version, socketDir);
    if (fpm) return *fpm;
    logDebug("opcache FPM query failed, falling back to CLI",
             {{"php_version", version}, {"error", fpm.error()}});

    // PHP leaves OPcache off on the command line by default; without enable_cli=1 the script would
    // report it as disabled even where it is installed.
    exec::CheckedRun run =
        exec::runChecked({fmt::format("php{}", version), "-d", "opcache.enable_cli=1", "-r",
                          std::string(opcacheStatusScriptCLI())});
    if (!run.ok()) {
        logError("opcache status PHP CLI failed",
                 {{"php_version", version}, {"error", *run.failure}, {"stderr", run.said()}});
        return refuse(500, run.failure->text(),
                      fmt::format("PHP {} CLI nicht verfügbar oder fehlgeschlagen", version));
    }
    auto cli = decodeOpcacheStatus(run.result.out);
    if (!cli) {
        logError("opcache status JSON parse failed",
                 {{"php_version", version}, {"output", run.result.out}});
        return refuse(500, "parse_error", "OPcache-Status konnte nicht geparst werden");
    }
    // The script does not print where it ran, so the source is set after decoding, as
    // queryFPMOpcache does with "fpm".
    cli->source = "cli";
    return *cli;
}

}  // namespace tamrel::runtimes
