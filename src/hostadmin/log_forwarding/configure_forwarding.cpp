#include "hostadmin/log_forwarding/configure_forwarding.hpp"

#include <filesystem>

#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "core/txn/prior_file.hpp"
#include "hostadmin/log_forwarding/ca_certificates.hpp"
#include "hostadmin/log_forwarding/forward_config.hpp"
#include "hostadmin/log_forwarding/rsyslog_service.hpp"

namespace tamrel::hostadmin {

namespace {

ForwardingAnswer refused(int status, std::string error, std::string message) {
    return {status, nullptr, std::move(error), std::move(message)};
}

bool validHost(const std::string& value) {
    return patterns::matches(logCollectorHostPattern(), value) &&
           text::checkConfigValue("host", value, text::ConfigSyntax::rsyslog).has_value();
}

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

// Puts both files back as they were before the request; a failure is logged, since the answer
// already reports the refusal.
void restoreFiles(const PriorFile& conf, const PriorFile& ca) {
    for (const PriorFile* prior : {&conf, &ca}) {
        if (auto restored = restorePriorFile(*prior); !restored) {
            logError("log-forwarding: restoring a file failed",
                     {{"path", prior->path}, {"error", restored.error()}});
        }
    }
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
    if (!req.PermittedPeer.empty() && !validHost(req.PermittedPeer)) {
        return refused(400, "invalid_peer", "Ungültiger Permitted-Peer");
    }
    if (auto installed = ensureRsyslogInstalled(); !installed) {
        return refused(500, "rsyslog_install_failed", installed.error().text());
    }

    auto priorConf = capturePriorFile(std::string(host::rsyslogForwardConfPath));
    if (!priorConf) return refused(500, "conf_write_failed", priorConf.error().text());
    auto priorCA = capturePriorFile(std::string(host::rsyslogForwardCAPath));
    if (!priorCA) return refused(500, "ca_write_failed", priorCA.error().text());

    if (auto written =
            fs::writeFile(std::string(host::rsyslogForwardCAPath), req.CACert, {.mode = 0640});
        !written) {
        return refused(500, "ca_write_failed", written.error().text());
    }
    const std::string conf = renderLogForwardConfig(req, requiredPeerName(req));
    if (auto written =
            fs::writeFile(std::string(host::rsyslogForwardConfPath), conf, {.mode = 0644});
        !written) {
        restoreFiles(*priorConf, *priorCA);
        return refused(500, "conf_write_failed", written.error().text());
    }

    exec::CheckedRun check =
        exec::runChecked({"rsyslogd", "-N1"}, {.capture = exec::Capture::combined});
    if (!check.ok()) {
        restoreFiles(*priorConf, *priorCA);
        std::string output(check.said());
        if (output.empty()) output = check.failure->text();
        logError("log-forwarding: rsyslogd validation failed", {{"output", output}});
        return refused(400, "rsyslog_validate_failed", output);
    }
    restartRsyslog();
    logInfo("log-forwarding configured", {{"host", req.Host}, {"port", req.Port}});
    return {200, toJson(ForwardingState{.Enabled = true, .RsyslogActive = rsyslogActive()}),
            nullptr, "Log-Weiterleitung aktiv"};
}

}  // namespace tamrel::hostadmin
