/*
 * Creates the default snake-oil certificate and key with make-ssl-cert when either file is
 * missing. Failures are logged and not returned, so code that needs the pair has to check for the
 * files itself.
 */
#include "startup/certs/snakeoil_pair.hpp"

#include <sys/stat.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"

namespace tamrel::startup {

namespace {

bool exists(const char* path) {
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    struct stat st {};
    return ::stat(path, &st) == 0;
}

}  // namespace

void ensureSnakeoilPair() {
    if (exists(host::snakeoilCertPath) && exists(host::snakeoilKeyPath)) return;
    // Looking the tool up first gives a missing package its own warning, separate from a failed
    // run.
    if (!exec::lookPath("make-ssl-cert")) {
        logWarn("snake-oil certificate missing and make-ssl-cert not installed",
                {{"cert", host::snakeoilCertPath}, {"key", host::snakeoilKeyPath}});
        return;
    }
    auto made = exec::runChecked({"make-ssl-cert", "generate-default-snakeoil"},
                                 {.capture = exec::Capture::combined});
    if (!made.ok()) {
        logWarn("failed to create snake-oil certificate", {{"error", made.error()}});
        return;
    }
    logInfo("created snake-oil certificate",
            {{"cert", host::snakeoilCertPath}, {"key", host::snakeoilKeyPath}});
}

}  // namespace tamrel::startup
