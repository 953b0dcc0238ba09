#include "core/host/dpkg_installed.hpp"

#include "core/exec/run.hpp"

namespace tamrel::host {

// dpkg-query rather than reading its status file: it also applies the journal of changes not yet
// merged into that file.
bool isDpkgInstalled(const std::string& package) {
    if (package.empty()) return false;
    auto run = exec::run({"dpkg-query", "-W", "-f=${Status}", "--", package},
                         {.capture = exec::Capture::separate, .captureLimit = 64 * 1024});
    return run && run->ok() && run->out.find("install ok installed") != std::string::npos;
}

}  // namespace tamrel::host
