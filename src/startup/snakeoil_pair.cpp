/*
 * Returns at once when both files of the pair are there, and otherwise has Debian's own tool
 * generate them, logging the outcome either way.
 */
#include "startup/snakeoil_pair.hpp"

#include <sys/stat.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"

namespace tamrel::startup {

namespace {

// stat follows links, so a link whose target is gone counts as missing, as does a path that cannot
// be examined.
bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

}  // namespace

void ensureSnakeoilPair() {
    if (exists(snakeoilCert) && exists(snakeoilKey)) return;
    if (!exec::lookPath("make-ssl-cert")) {
        logWarn("snake-oil certificate missing and make-ssl-cert not installed",
                {{"cert", snakeoilCert}, {"key", snakeoilKey}});
        return;
    }
    auto made = exec::runChecked({"make-ssl-cert", "generate-default-snakeoil"},
                                 {.capture = exec::Capture::combined});
    if (!made.ok()) {
        logWarn("failed to create snake-oil certificate", {{"error", made.error()}});
        return;
    }
    logInfo("created snake-oil certificate", {{"cert", snakeoilCert}, {"key", snakeoilKey}});
}

}  // namespace tamrel::startup
