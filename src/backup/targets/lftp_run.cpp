/*
 * Runs lftp as a child process for the FTP staging code. Both public runners go through runLftp,
 * which checks the script and builds the environment; they differ in how output is captured and
 * what they return. Neither installs the program, so ensureLftp has to come before them on a host
 * without lftp.
 */
#include "backup/targets/lftp_run.hpp"

#include "backup/targets/lftp_script.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"

namespace tamrel::backup {

namespace {

Result<exec::CheckedRun> runLftp(std::stop_token stop, std::string_view password,
                                 const std::string& script, exec::Capture capture) {
    if (!lftpSafeText(script)) return fail("lftp: script holds a control character; refused");
    std::string secret = "LFTP_PASSWORD=";
    secret += password;
    return exec::runChecked(
        {"lftp", "-c", script},
        {.env = exec::agentEnvironment({secret}), .capture = capture, .stop = stop});
}

std::unexpected<Error> lftpFailure(const exec::CheckedRun& ran) {
    return std::unexpected(ran.errorAs("lftp"));
}

}  // namespace

Result<void> ensureLftp(std::stop_token stop) {
    if (exec::lookPath("lftp")) return {};
    // The noninteractive frontend keeps package configuration from waiting for an answer that
    // nobody can give here.
    auto install =
        exec::runChecked({"apt-get", "install", "-y", "lftp"},
                         {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                          .capture = exec::Capture::combined,
                          .stop = stop});
    if (!install.ok()) {
        return std::unexpected(install.errorAs("install lftp"));
    }
    return {};
}

Result<void> runLftpScript(std::stop_token stop, std::string_view password,
                           const std::string& script) {
    auto ran = runLftp(stop, password, script, exec::Capture::combined);
    if (!ran) return std::unexpected(ran.error());
    if (!ran->ok()) return lftpFailure(*ran);
    return {};
}

Result<std::string> runLftpCapture(std::stop_token stop, std::string_view password,
                                   const std::string& script) {
    // Separate capture keeps lftp's messages on standard error out of the returned text:
    // lftpMirrorUp compares that text with the stage's config for equality.
    auto ran = runLftp(stop, password, script, exec::Capture::separate);
    if (!ran) return std::unexpected(ran.error());
    if (!ran->ok()) return lftpFailure(*ran);
    return std::move(ran->result.out);
}

}  // namespace tamrel::backup
