#pragma once

// What the preview tests share: the sandbox's site and its second domain, the browser the agent
// finds (a recording wrapper around Debian's chromium, or a stand-in that hangs) and the cache.

#include <sys/mount.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {

inline constexpr const char* cacheDir = "/var/cache/veltrax/screenshots";
inline constexpr const char* calls = "/tmp/shot-calls";
inline constexpr const char* gate = "/tmp/shot-gate";
inline constexpr const char* hangPids = "/tmp/hang-pids";

// The browser the agent finds: Debian's, behind a wrapper that records who runs it and for
// which URL, and that waits while the gate file exists. Debian's own /usr/bin/chromium is
// covered, so that removing the wrapper leaves the host without a browser.
inline constexpr const char* recordingBrowser = R"(#!/bin/sh
echo "$(id -un) $*" >>/tmp/shot-calls
while [ -e /tmp/shot-gate ]; do sleep 0.1; done
exec /opt/chromium-launcher "$@"
)";

// A browser that never finishes and leaves a child behind in its process group.
inline constexpr const char* hangingBrowser = R"(#!/bin/sh
sleep 1000 &
echo $! >>/tmp/hang-pids
echo $$ >>/tmp/hang-pids
wait
)";

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void placeBrowser(const char* script) {
    shell(std::string("cat >/opt/shotbin/chromium <<'X'\n") + script +
          "X\nchmod 755 /opt/shotbin/chromium");
}

inline void removeBrowser() {
    shell("rm -f /opt/shotbin/chromium");
}

// "JPEG 640x360", as ImageMagick reads the file.
inline std::string pictureKind(const std::string& path) {
    return runShell("identify -format '%m %wx%h' '" + path + "'").output;
}

inline std::string cacheFile(const std::string& name) {
    return std::string(cacheDir) + "/" + name;
}

// The cache file names of alice's two domains' start pages.
inline const std::string aliceFile = cacheFile("alice_616c6963652e74657374.jpg");
inline const std::string shopFile = cacheFile("alice_73686f702e616c6963652e74657374.jpg");

// The sandbox's site, its second domain and the browser wrapper; Debian's own chromium covered.
inline void prepareHost() {
    // Debian's converter, not a stand-in, must do the work.
    ASSERT_EQ(runShell("test -x /usr/bin/convert && test -x /usr/bin/chromium").status, 0);
    setUpWebGlobals();
    shell(R"(set -e
echo '127.0.0.1 alice.test shop.alice.test' >>/etc/hosts
mkdir -p /opt/shotbin /opt/shop
cp /usr/bin/chromium /opt/chromium-launcher
: >/opt/chromium-hidden
echo '<html><body style="background:#0000ff"><h1>Shop</h1></body></html>' >/opt/shop/index.html
cat >/etc/nginx/sites-enabled/zz-shop.conf <<'X'
# Managed by tamrel Sitedesk — site shop.alice.test of alice; written by the test
server {
    listen 80;
    server_name shop.alice.test;
    root /opt/shop;
}
X
: >/tmp/shot-calls && chmod 666 /tmp/shot-calls
systemctl start nginx && systemctl start php8.2-fpm)");
    ASSERT_EQ(::mount("/opt/chromium-hidden", "/usr/bin/chromium", nullptr, MS_BIND, nullptr), 0);
    placeBrowser(recordingBrowser);
}

inline AgentOptions withBrowserPath(std::map<std::string, std::optional<std::string>> env = {}) {
    env["PATH"] = "/opt/shotbin:" + std::string(::getenv("PATH"));
    return {.env = std::move(env)};
}

// A suite of one agent that finds the browser wrapper first on its search path.
class ScreenshotSuite : public AgentSuite {
  protected:
    // The real browser on a machine that may be loaded well beyond its cores: each run may take
    // up to five minutes here, so the shots never depend on how busy the machine is.
    static void startWithSite() {
        prepareHost();
        startAgent(withBrowserPath({{"SCREENSHOT_BROWSER_SECONDS", "300"}}));
        HttpClient creator(agent->baseUrl(), agent->token(), std::chrono::seconds(120));
        HttpResponse r = creator.post("/api/v1/sites", siteBody("alice", "alice.test"));
        ASSERT_EQ(r.status, 201) << r.body;
        waitForSite("alice.test");
    }

    static HttpResponse shot(const std::string& query, std::vector<std::string> headers = {}) {
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(700));
        return c.send(
            {.path = "/api/v1/sites/alice/screenshot?" + query, .headers = std::move(headers)});
    }
};

}  // namespace tamrel::test
