#include "hostadmin/log_forwarding/forward_config.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/host/host_paths.hpp"

namespace tamrel::hostadmin {

std::string renderLogForwardConfig(const logForwardingRequest& req, std::string_view peer) {
    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += '\n';
    };
    line("# Managed by tamrel — remote log forwarding (do not edit).");
    line("# Forwards security-relevant logs to a remote collector over TLS.");
    line("");
    line("global(");
    line("  DefaultNetstreamDriver=\"gtls\"");
    line(fmt::format("  DefaultNetstreamDriverCAFile=\"{}\"", host::rsyslogForwardCAPath));
    line(")");
    line("");
    line("ruleset(name=\"tamrel_fwd\") {");
    line(fmt::format("  action(type=\"omfwd\" target=\"{}\" port=\"{}\" protocol=\"tcp\"", req.Host,
                     req.Port));
    line("    StreamDriver=\"gtls\" StreamDriverMode=\"1\"");
    line(fmt::format("    StreamDriverAuthMode=\"{}\"",
                     peer.empty() ? "x509/certvalid" : "x509/name"));
    if (!peer.empty()) line(fmt::format("    StreamDriverPermittedPeers=\"{}\"", peer));
    line("    queue.type=\"linkedList\" queue.filename=\"tamrel_fwd_q\"");
    line("    queue.maxdiskspace=\"256m\" queue.saveonshutdown=\"on\"");
    line("    action.resumeRetryCount=\"-1\"");
    line("    template=\"RSYSLOG_SyslogProtocol23Format\")");
    line("}");
    line("");
    if (req.SrcNginx || req.SrcFail2ban) line("module(load=\"imfile\" mode=\"inotify\")");
    if (req.SrcNginx) {
        line(
            "input(type=\"imfile\" File=\"/var/log/nginx/access.log\" Tag=\"nginx_access\" "
            "ruleset=\"tamrel_fwd\")");
        line(
            "input(type=\"imfile\" File=\"/var/log/nginx/error.log\" Tag=\"nginx_error\" "
            "ruleset=\"tamrel_fwd\")");
    }
    std::error_code ec;
    if (req.SrcFail2ban && std::filesystem::exists(fail2banLogPath, ec)) {
        line(fmt::format(
            "input(type=\"imfile\" File=\"{}\" Tag=\"fail2ban\" ruleset=\"tamrel_fwd\")",
            fail2banLogPath));
    }
    line("");
    if (req.SrcJournal) {
        line("*.* call tamrel_fwd");
        return out;
    }
    if (req.SrcAuth) {
        line(
            "if ($syslogfacility-text == \"auth\" or $syslogfacility-text == \"authpriv\") then "
            "{ call tamrel_fwd }");
    }
    if (req.SrcMail) line("if ($syslogfacility-text == \"mail\") then { call tamrel_fwd }");
    if (req.SrcPanelAudit)
        line("if ($programname startswith \"tamrel-\") then { call tamrel_fwd }");
    if (req.SrcFail2ban) {
        line("if ($programname startswith \"fail2ban\") then { call tamrel_fwd }");
    }
    return out;
}

}  // namespace tamrel::hostadmin
