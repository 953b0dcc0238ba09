/*
 * Checks the text edits made to nginx.conf and the apt hook that has the agent repeat the include
 * repair. The edit functions take the whole configuration and return the whole configuration, so
 * results are compared character for character and "nothing to do" shows as equal text.
 * sitesEnabledBridgeNeeded only answers a question about such text, and nginxAptHookText gives no
 * value for a path it refuses.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup/nginx/nginx_apt_hook.hpp"
#include "startup/nginx/nginx_vhost_includes.hpp"
#include "startup/nginx/nginx_worker_tuning.hpp"

namespace tamrel::startup {
namespace {

TEST(WorkerTuning, SetsValuesAndAddsWhatIsMissing) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    // Connections and the file limit are set to fixed values, up or down: 20000 becomes 4096 and
    // 200000 becomes 65535. An existing multi_accept keeps its value, even off. Missing event
    // settings go straight after the events line, ahead of what was there.
    const std::vector<Case> cases = {
        {"higher values are set back, a present multi_accept is kept",
         "worker_processes 4;\nworker_rlimit_nofile 200000;\nevents {\n  worker_connections "
         "20000;\n  multi_accept off;\n}\n",
         "worker_processes 4;\nworker_rlimit_nofile 65535;\nevents {\n  worker_connections "
         "4096;\n  multi_accept off;\n}\n"},
        {"all at their values: unchanged",
         "worker_processes 2;\nworker_rlimit_nofile 65535;\nevents {\n    multi_accept on;\n"
         "    worker_connections 4096;\n}\n",
         "worker_processes 2;\nworker_rlimit_nofile 65535;\nevents {\n    multi_accept on;\n"
         "    worker_connections 4096;\n}\n"},
        {"missing ones added after the events line; no worker_processes, no rlimit",
         "events {}\nhttp {\n}\n",
         "events {}\n    multi_accept on;\n    worker_connections 4096;\nhttp {\n}\n"},
        {"a commented multi_accept does not count", "events {\n    # multi_accept on;\n}\n",
         "events {\n    multi_accept on;\n    worker_connections 4096;\n    # multi_accept "
         "on;\n}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(withWorkerTuning(c.in), c.want) << c.name;
}

TEST(VhostIncludes, ConfDIncludeAndBridgeNeed) {
    EXPECT_EQ(withConfDInclude("user x;\nhttp {\n    sendfile on;\n}\n"),
              "user x;\nhttp {\n    include /etc/nginx/conf.d/*.conf;\n    sendfile on;\n}\n");
    // Without an http line at the start of a line nothing is added.
    EXPECT_EQ(withConfDInclude("  http {\n}\n"), "  http {\n}\n");
    // A relative conf.d include counts as present, so no second one is added that would load the
    // same files twice.
    EXPECT_EQ(withConfDInclude("http {\n  include conf.d/*.conf;\n}\n"),
              "http {\n  include conf.d/*.conf;\n}\n");

    EXPECT_TRUE(sitesEnabledBridgeNeeded("http {\n include /etc/nginx/conf.d/*.conf;\n}\n"));
    // A commented include loads nothing, so the bridge is still needed.
    EXPECT_TRUE(sitesEnabledBridgeNeeded(
        "http {\n include /etc/nginx/conf.d/*.conf;\n # include /etc/nginx/sites-enabled/*;\n}\n"));
    EXPECT_FALSE(sitesEnabledBridgeNeeded(
        "http {\n include /etc/nginx/conf.d/*.conf;\n include /etc/nginx/sites-enabled/*;\n}\n"));
    // Without a conf.d include the answer is no, even though sites-enabled is missing too.
    EXPECT_FALSE(sitesEnabledBridgeNeeded("http {\n}\n"));
}

TEST(AptHook, HoldsTheAgentPathOrNothingForPathsTheShellWouldRead) {
    // The hook tests that the agent is executable, so it does nothing once the agent is removed,
    // and "|| true" keeps a failed repair from failing the apt run.
    EXPECT_EQ(nginxAptHookText("/usr/bin/tamrel-agent").value_or(""),
              "// tamrel: re-asserts the nginx.conf vhost includes after any apt or dpkg run that "
              "may\n"
              "// tamrel: have rewritten nginx.conf (for example a switch of the nginx packages), "
              "so\n"
              "// tamrel: that customer vhosts never silently stop loading.\n"
              "DPkg::Post-Invoke { \"if [ -x /usr/bin/tamrel-agent ] && command -v nginx "
              ">/dev/null 2>&1; then /usr/bin/tamrel-agent nginx-ensure-includes || true; fi\"; "
              "};\n");
    // The path stands unquoted in a shell command inside a quoted apt string: a space would split
    // it, a quote would end the string and $(id) would be run. Linux adds " (deleted)" to the path
    // of a running program whose file was replaced.
    for (const char* path : {"/opt/my agent", "/usr/bin/tamrel-agent (deleted)", "/x\"y", "/x$(id)",
                             "relative/agent"}) {
        EXPECT_FALSE(nginxAptHookText(path)) << path;
    }
}

}  // namespace
}  // namespace tamrel::startup
