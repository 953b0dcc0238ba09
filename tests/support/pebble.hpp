#pragma once

// pebble, the test certificate authority, started inside the sandbox for the real certbot, and a
// certbot ahead of the real one on PATH that records its calls and can be made to fail.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

// The certificate pebble's API is served with: the agent gets it as REQUESTS_CA_BUNDLE.
inline constexpr const char* pebbleCABundle = "/run/pebble/cert.pem";
// Each certbot call's arguments, one line per call.
inline constexpr const char* certbotCallLog = "/run/certbot-calls.log";
// While this file exists every certbot run fails with "injected certbot failure".
inline constexpr const char* certbotFailFlag = "/run/certbot-fail";
// When this file exists, "certbot plugins" prints it instead of the real list.
inline constexpr const char* certbotPluginList = "/run/certbot-plugins";

inline constexpr const char* certbotWrapper = R"(#!/bin/sh
printf '%s\n' "$*" >>/run/certbot-calls.log
if [ "$1" = plugins ] && [ -e /run/certbot-plugins ]; then cat /run/certbot-plugins; exit 0; fi
if [ -e /run/certbot-fail ]; then echo "injected certbot failure" >&2; exit 1; fi
exec /usr/bin/certbot "$@"
)";

inline void installCertbotWrapper() {
    shell(std::string("cat > /run/sandbox/bin/certbot <<'EOF'\n") + certbotWrapper +
          "EOF\nchmod 755 /run/sandbox/bin/certbot");
}

// Starts pebble with its HTTP-01 checks on port 80 (where nginx serves the central ACME
// webroot), resolving names through `dnsServer` when given, and points certbot at it through
// /etc/letsencrypt/cli.ini.
inline void startPebble(const std::string& dnsServer = "") {
    const std::string flags = dnsServer.empty() ? "" : " -dnsserver " + dnsServer;
    shell(
        "mkdir -p /run/pebble && cd /run/pebble && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null && "
        "printf '%s' '{\"pebble\":{\"listenAddress\":\"127.0.0.1:14000\","
        "\"managementListenAddress\":\"127.0.0.1:15000\",\"certificate\":\"cert.pem\","
        "\"privateKey\":\"key.pem\",\"httpPort\":80,\"tlsPort\":5001}}' > cfg.json && "
        "(PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 setsid pebble -config cfg.json" +
        flags + " </dev/null >pebble.log 2>&1 &)");
    EXPECT_TRUE(wait::until(std::chrono::seconds(60), [] {
        return runShell("curl -sfk https://127.0.0.1:14000/dir").status == 0;
    })) << runShell("cat /run/pebble/pebble.log").output;
    shell(
        "mkdir -p /etc/letsencrypt && "
        "echo 'server = https://127.0.0.1:14000/dir' > /etc/letsencrypt/cli.ini");
    installCertbotWrapper();
}

inline std::vector<std::string> certbotCalls() {
    std::vector<std::string> calls;
    std::istringstream in(fileText(certbotCallLog));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

}  // namespace tamrel::test
