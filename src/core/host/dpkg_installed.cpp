#include "core/host/dpkg_installed.hpp"

#include "core/exec/checked_run.hpp"

namespace tamrel::host {

// dpkg-query rather than reading its status file: it also applies the journal of changes not yet
// merged into that file.
bool isDpkgInstalled(const std::string& package) {
    if (package.empty()) return false;
    exec::CheckedRun run = exec::runChecked({"dpkg-query", "-W", "-f=${Status}", "--", package},
                                            {.captureLimit = 64 * 1024});
    return run.ok() && run.output().find("install ok installed") != std::string::npos;
}

}  // namespace tamrel::host
