/*
 * Turns log forwarding to a remote collector on or off by managing two files, the CA certificate
 * and the rsyslog drop-in. A request to switch on is first checked field by field, then rsyslog is
 * installed if needed, and only then does applyServiceChange run the plan: write both files, let
 * rsyslogd check the configuration, restart. Its refusals are translated into status, code and
 * message for the caller. Switching off skips all of that and removes the files.
 */
#include "hostadmin/log_forwarding/configure_forwarding.hpp"

#include <filesystem>

#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "hostadmin/log_forwarding/ca_certificates.hpp"
#include "hostadmin/log_forwarding/forward_config.hpp"
#include "hostadmin/log_forwarding/rsyslog_service.hpp"

namespace tamrel::hostadmin {

namespace {

// The data stays null in a refusal; `error` is the code and `message` the text to show.
ForwardingAnswer refused(int status, std::string error, std::string message) {
    return {status, nullptr, std::move(error), std::move(message)};
}

// The value ends up inside a quoted string of the rsyslog drop-in, so besides matching the host
// pattern it must pass the check for that syntax. Used for the collector host and the permitted
// peer alike.
bool validHost(const std::string& value) {
    return patterns::matches(logCollectorHostPattern(), value) &&
           text::checkConfigValue("host", value, text::ConfigSyntax::rsyslog).has_value();
}

// Needs no valid host, port or CA, since none of the request's other fields is read. remove()
// gives false for a file that is not there, so a repeated switch-off leaves rsyslog running
// without a restart and still answers 200.
ForwardingAnswer switchOff() {
    bool existed = false;
    for (std::string_view path : {host::rsyslogForwardConfPath, host::rsyslogForwardCAPath}) {
        std::error_code ec;
        if (std::filesystem::remove(path, ec)) existed = true;
    }
    if (existed) restartRsyslog();
    return {200, toJson(ForwardingState{.Enabled = false, .RsyslogActive = rsyslogActive()}),
            nullptr, "Log-Weiterleitung deaktiviert"};
}

}  // namespace

ForwardingAnswer configureLogForwarding(const logForwardingRequest& req) {
    if (!req.Enabled) return switchOff();
    if (!validHost(req.Host)) {
        return refused(400, "invalid_host", "Ungültiger Collector-Host");
    }
    if (req.Port < 1 || req.Port > 65535) return refused(400, "invalid_port", "Ungültiger Port");
    if (req.CACert.find("BEGIN CERTIFICATE") == std::string::npos ||
        !parsePEMCertificates(req.CACert)) {
        return refused(400, "invalid_ca", "CA-Zertifikat (PEM) erforderlich");
    }
    // An empty peer is allowed here; requiredPeerName settles below which name the drop-in asks
    // for.
    if (!req.PermittedPeer.empty() && !validHost(req.PermittedPeer)) {
        return refused(400, "invalid_peer", "Ungültiger Permitted-Peer");
    }
    // Comes after the field checks, so a request with a bad field does not install a package.
    if (auto installed = ensureRsyslogInstalled(); !installed) {
        return refused(500, "rsyslog_install_failed", installed.error().text());
    }

    // Both files go back as they were before the request when one cannot be written or rsyslog
    // refuses the result.
    const ServiceRules plan{
        .service = "log-forwarding",
        .files = {std::string(host::rsyslogForwardConfPath),
                  std::string(host::rsyslogForwardCAPath)},
        .checks = {[]() -> std::expected<void, StepFailure> {
            // With -N1 rsyslogd checks its configuration and exits without starting to log. It
            // reads the files just written, so this has to run after the writes and before the
            // restart.
            exec::CheckedRun check =
                exec::runChecked({"rsyslogd", "-N1"}, {.capture = exec::Capture::combined});
            if (check.ok()) return {};
            std::string output(check.said());
            // A run that printed nothing, for example because it could not start, is explained by
            // its failure text instead.
            if (output.empty()) output = check.failure->text();
            return std::unexpected(StepFailure{check.error(), std::move(output)});
        }},
        .reloads = {regardless(restartRsyslog)},
    };
    // Names the write in progress. The lambda sets it before each step, so after a failed write it
    // holds the code of the file concerned; it must outlive the lambda, which captures it by
    // reference.
    std::string_view failedWrite;
    auto applied = applyServiceChange(
        plan, writing([&]() -> Result<void> {
            failedWrite = "ca_write_failed";
            if (auto written = fs::writeFile(std::string(host::rsyslogForwardCAPath), req.CACert,
                                             {.mode = 0640});
                !written) {
                return written;
            }
            failedWrite = "conf_write_failed";
            const std::string conf = renderLogForwardConfig(req, requiredPeerName(req));
            return fs::writeFile(std::string(host::rsyslogForwardConfPath), conf, {.mode = 0644});
        }));
    // The capture entries in byWhich count by position in plan.files: 0 is the drop-in, 1 the CA
    // file. Reordering that list means reordering these codes as well.
    if (!applied) {
        // The answers carry a code; the failure's text, or what rsyslogd said, is the message.
        const Refusal answer = answerFor(
            applied.error(),
            {.write = {.code = std::string(failedWrite)},
             .check = {.status = 400,
                       .text = RefusalText::said,
                       .code = "rsyslog_validate_failed",
                       .log =
                           [](const ServiceRefusal& refusal) {
                               logError("log-forwarding: rsyslogd validation failed",
                                        {{"output", refusal.said}});
                           }},
             .byWhich = {{ServiceRefusal::Step::capture, 0, {.code = "conf_write_failed"}},
                         {ServiceRefusal::Step::capture, 1, {.code = "ca_write_failed"}}}});
        return refused(answer.status, answer.error, answer.message);
    }
    logInfo("log-forwarding configured", {{"host", req.Host}, {"port", req.Port}});
    // The status does not depend on rsyslogActive(), so an answer of 200 can still report that
    // rsyslog is not running.
    return {200, toJson(ForwardingState{.Enabled = true, .RsyslogActive = rsyslogActive()}),
            nullptr, "Log-Weiterleitung aktiv"};
}

}  // namespace tamrel::hostadmin
