#include "roles/composer_install.hpp"

#include <algorithm>
#include <string>

#include "core/download/download_verified.hpp"
#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "roles/install_deadlines.hpp"
#include "roles/tool_settings.hpp"

namespace tamrel::roles {

namespace {

// The installer's published SHA-384 digest: 96 hexadecimal characters and nothing else.
Result<std::string> composerInstallerDigest(const Config& cfg, std::stop_token stop) {
    const std::string& url = toolSettings().tools.composerInstallerSigUrl;
    auto fetched =
        fetchBody(url, 1024, {.deadline = toolDeadline(toolSettings().install), .stop = stop});
    if (!fetched) return std::unexpected(fetched.error());
    if (fetched->status != 200) return failf("http get {}: status {}", url, fetched->status);
    std::string digest = text::toLowerAscii(text::trimSpace(fetched->body));
    if (digest.size() != 96 ||
        !std::ranges::all_of(digest, [](char c) { return text::hexDigitValue(c) >= 0; })) {
        return failf("http get {}: not a SHA-384 digest", url);
    }
    return digest;
}

}  // namespace

void installComposerGlobally(const Config& cfg, std::stop_token stop) {
    if (exec::lookPath("composer")) return;
    logInfo("installing PHP Composer globally");

    // Root runs the installer: it lives in a directory no other user can enter, so nobody can
    // plant, swap or change it between the check and the run.
    auto dir = fs::TempDir::create("tamrel-composer-");
    if (!dir) {
        logError("failed to download composer installer", {{"error", dir.error()}, {"output", ""}});
        return;
    }
    const std::string installer = dir->path() + "/composer-setup.php";
    auto digest = composerInstallerDigest(cfg, stop);
    if (!digest) {
        logError("failed to read composer installer digest", {{"error", digest.error()}});
        return;
    }
    if (auto downloaded =
            downloadVerified(toolSettings().tools.composerInstallerUrl, installer, *digest, 0600,
                             {.deadline = toolDeadline(toolSettings().install), .stop = stop});
        !downloaded) {
        // A digest that differs leaves no file behind; the error text says which it was.
        logError("failed to download composer installer",
                 {{"error", downloaded.error()}, {"output", ""}});
        return;
    }
    exec::CheckedRun installed =
        exec::runChecked({"php", installer, "--install-dir=/usr/local/bin", "--filename=composer"},
                         {.capture = exec::Capture::combined,
                          .deadline = toolDeadline(toolSettings().install),
                          .stop = stop});
    if (!installed.ok()) {
        logError("failed to install composer",
                 {{"error", installed.error()}, {"output", installed.said()}});
        return;
    }
    logInfo("PHP Composer installed globally", {{"path", composerPath}});
}

}  // namespace tamrel::roles
