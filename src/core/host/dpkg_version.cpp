/*
 * Asks dpkg-query for the version; a failed run gives the empty text.
 */
#include "core/host/dpkg_version.hpp"

#include "core/exec/checked_run.hpp"

namespace tamrel::host {

std::string dpkgVersion(const std::string& package) {
    if (package.empty()) return {};
    // The "--" keeps a name with a leading dash from being read as an option.
    exec::CheckedRun run = exec::runChecked({"dpkg-query", "-W", "-f=${Version}", "--", package},
                                            {.captureLimit = 64 * 1024});
    return run.ok() ? std::string(run.output()) : std::string();
}

}  // namespace tamrel::host
