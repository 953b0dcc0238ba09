#include <gtest/gtest.h>

#include "hostadmin/log_forwarding/ca_certificates.hpp"
#include "hostadmin/log_forwarding/forward_config.hpp"
#include "hostadmin/log_forwarding/log_forwarding_request.hpp"

namespace tamrel::hostadmin {
namespace {

const std::string head =
    "# Managed by tamrel — remote log forwarding (do not edit).\n"
    "# Forwards security-relevant logs to a remote collector over TLS.\n"
    "\n"
    "global(\n"
    "  DefaultNetstreamDriver=\"gtls\"\n"
    "  DefaultNetstreamDriverCAFile=\"/etc/rsyslog.d/tamrel-forward-ca.pem\"\n"
    ")\n"
    "\n"
    "ruleset(name=\"tamrel_fwd\") {\n"
    "  action(type=\"omfwd\" target=\"logs.example\" port=\"6514\" protocol=\"tcp\"\n"
    "    StreamDriver=\"gtls\" StreamDriverMode=\"1\"\n";
const std::string queue =
    "    queue.type=\"linkedList\" queue.filename=\"tamrel_fwd_q\"\n"
    "    queue.maxdiskspace=\"256m\" queue.saveonshutdown=\"on\"\n"
    "    action.resumeRetryCount=\"-1\"\n"
    "    template=\"RSYSLOG_SyslogProtocol23Format\")\n"
    "}\n"
    "\n";

logForwardingRequest request() {
    logForwardingRequest req;
    req.Enabled = true;
    req.Host = "logs.example";
    req.Port = 6514;
    return req;
}

TEST(RenderLogForwardConfig, WritesTheRulesetAndTheSelectedSources) {
    logForwardingRequest none = request();
    EXPECT_EQ(renderLogForwardConfig(none, ""),
              head + "    StreamDriverAuthMode=\"x509/certvalid\"\n" + queue + "\n");

    logForwardingRequest rules = request();
    rules.SrcAuth = rules.SrcMail = rules.SrcPanelAudit = true;
    EXPECT_EQ(renderLogForwardConfig(rules, "collector.example"),
              head +
                  "    StreamDriverAuthMode=\"x509/name\"\n"
                  "    StreamDriverPermittedPeers=\"collector.example\"\n" +
                  queue + "\n" +
                  "if ($syslogfacility-text == \"auth\" or $syslogfacility-text == \"authpriv\") "
                  "then { call tamrel_fwd }\n"
                  "if ($syslogfacility-text == \"mail\") then { call tamrel_fwd }\n"
                  "if ($programname startswith \"tamrel-\") then { call tamrel_fwd }\n");

    // The whole journal replaces the rules; the file inputs stay.
    logForwardingRequest journal = request();
    journal.SrcJournal = journal.SrcNginx = journal.SrcAuth = true;
    EXPECT_EQ(renderLogForwardConfig(journal, ""),
              head + "    StreamDriverAuthMode=\"x509/certvalid\"\n" + queue +
                  "module(load=\"imfile\" mode=\"inotify\")\n"
                  "input(type=\"imfile\" File=\"/var/log/nginx/access.log\" Tag=\"nginx_access\" "
                  "ruleset=\"tamrel_fwd\")\n"
                  "input(type=\"imfile\" File=\"/var/log/nginx/error.log\" Tag=\"nginx_error\" "
                  "ruleset=\"tamrel_fwd\")\n"
                  "\n"
                  "*.* call tamrel_fwd\n");
}

TEST(RequiredPeerName, IsThePeerOrElseAHostName) {
    struct Case {
        std::string host, peer, want;
    };
    for (const Case& c :
         {Case{"logs.example", "", "logs.example"},
          Case{"logs.example", "Other.Example", "Other.Example"}, Case{"192.0.2.10", "", ""},
          Case{"2001:db8::1", "", ""}, Case{"::1", "collector", "collector"}}) {
        logForwardingRequest req = request();
        req.Host = c.host;
        req.PermittedPeer = c.peer;
        EXPECT_EQ(requiredPeerName(req), c.want) << c.host << " " << c.peer;
    }
}

TEST(ParsePEMCertificates, RefusesTextThatHoldsNoWholeCertificate) {
    for (const std::string text :
         {"", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n",
          "BEGIN CERTIFICATE"}) {
        EXPECT_FALSE(parsePEMCertificates(text)) << text;
    }
}

}  // namespace
}  // namespace tamrel::hostadmin
