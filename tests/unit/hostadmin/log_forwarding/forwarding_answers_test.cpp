// The answers of the log-forwarding routes: a connection test refused before any connection,
// and the keys of a passed test and of a configuration.
#include <gtest/gtest.h>

#include "hostadmin/log_forwarding/configure_forwarding.hpp"
#include "hostadmin/log_forwarding/connection_test.hpp"

namespace tamrel::hostadmin {
namespace {

// Everything but the certificate is acceptable. Its markers are in place but the body does not
// decode, so a request built from this is refused at the certificate step at the latest.
logForwardingRequest collector() {
    logForwardingRequest req;
    req.Enabled = true;
    req.Host = "logs.example";
    req.Port = 6514;
    req.CACert = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    return req;
}

// The bad host and bad port cases carry the unusable certificate as well, so their answers show
// that host and port are checked before it. The unchanged request then reaches the certificate
// error.
TEST(ForwardingConnectionCheck, RefusedBeforeConnectingWithAnEmptyServerName) {
    logForwardingRequest badHost = collector();
    badHost.Host = "logs.example;rm";
    logForwardingRequest badPort = collector();
    // One above 65535, the highest TCP port.
    badPort.Port = 65536;
    const struct {
        logForwardingRequest req;
        std::string_view want;
    } cases[] = {
        {badHost, R"({"ok":false,"error":"Ungültiger Collector-Host","server_cn":""})"},
        {badPort, R"({"ok":false,"error":"Ungültiger Port","server_cn":""})"},
        {collector(), R"({"ok":false,"error":"CA-Zertifikat (PEM) ungültig","server_cn":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dumpJson(toJson(testLogForwarding(c.req))), c.want) << c.req.Host;
    }
}

TEST(ForwardingAnswers, PassedCheckLeavesTheErrorOut) {
    // The error key is present only for a failed check, while server_cn is written in both cases,
    // even when empty.
    EXPECT_EQ(dumpJson(toJson(ForwardingConnectionCheck{.Ok = true, .ServerCN = "logs"})),
              R"({"ok":true,"server_cn":"logs"})");
    EXPECT_EQ(dumpJson(toJson(ForwardingState{.Enabled = true, .RsyslogActive = false})),
              R"({"enabled":true,"rsyslog_active":false})");
}

}  // namespace
}  // namespace tamrel::hostadmin
