/*
 * Puts the imapsync script on the host in two steps, the Debian packages it needs through apt-get
 * and then the script through a download checked against its digest. Each step has its own
 * deadline. Neither function returns a result, so the log is where a failure shows.
 */
#include "roles/imapsync_install.hpp"

#include <string>
#include <vector>

#include "core/download/download_verified.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "mail/imports/imapsync_pin.hpp"
#include "roles/install_deadlines.hpp"

namespace tamrel::roles {

namespace {

constexpr const char* imapsyncDependencies[] = {
    "libauthen-ntlm-perl",
    "libcgi-pm-perl",
    "libcrypt-openssl-rsa-perl",
    "libdata-uniqid-perl",
    "libencode-imaputf7-perl",
    "libfile-copy-recursive-perl",
    "libio-socket-inet6-perl",
    "libio-socket-ssl-perl",
    "libio-tee-perl",
    "libhtml-parser-perl",
    "libjson-webtoken-perl",
    "libmail-imapclient-perl",
    "libparse-recdescent-perl",
    "libreadonly-perl",
    "libregexp-common-perl",
    "libsys-meminfo-perl",
    "libterm-readkey-perl",
    "libunicode-string-perl",
    "libfile-tail-perl",
    "liburi-perl",
    "libwww-perl",
    "make",
};

}  // namespace

void installImapsyncDeps(const InstallLimits& limits) {
    // The fixed part of the command comes first and the package names are appended, so one apt-get
    // run resolves them together.
    std::vector<std::string> argv = {"apt-get", "-o", "DPkg::Lock::Timeout=120", "install", "-y"};
    argv.insert(argv.end(), std::begin(imapsyncDependencies), std::end(imapsyncDependencies));
    // The -y answers apt's own question; the noninteractive frontend keeps package configuration
    // from waiting for input that nobody can give.
    exec::CheckedRun installed = exec::runChecked(
        std::move(argv), {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                          .capture = exec::Capture::combined,
                          .deadline = packageDeadline(limits)});
    // A failure ends here with a warning, and installImapsync goes on to the download all the
    // same.
    if (!installed.ok()) {
        logWarn("imapsync dependency install failed",
                {{"error", installed.error()}, {"output", installed.result.out}});
    }
}

void installImapsync(const Config& cfg) {
    if (exec::lookPath("imapsync")) return;
    logInfo("installing imapsync from GitHub…");
    installImapsyncDeps(toolSettings().install);
    const mail::ImapsyncSource source = mail::imapsyncSource(cfg);
    // Mode 0755 makes the script executable for every user, not just for root.
    if (auto downloaded =
            downloadVerified(source.url, std::string(mail::kImapsyncProgram), source.sha256, 0755,
                             {.deadline = toolDeadline(toolSettings().install)});
        !downloaded) {
        logWarn("imapsync install failed (non-fatal)", {{"error", downloaded.error()}});
        return;
    }
    logInfo("imapsync installed");
}

}  // namespace tamrel::roles
