#include "core/host/dpkg_version.hpp"

#include "core/exec/run.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

std::string dpkgVersion(const std::string& package) {
    if (package.empty()) return {};
    auto run = exec::run({"dpkg-query", "-W", "-f=${Version}", "--", package},
                         {.capture = exec::Capture::separate, .captureLimit = 64 * 1024});
    if (!run || !run->ok()) return {};
    return std::string(text::trimSpace(run->out));
}

}  // namespace tamrel::host
