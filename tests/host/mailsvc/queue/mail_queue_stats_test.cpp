// The queue, statistics and action threshold routes through the running agent, on Debian's own
// Postfix with deferred mail in its queue and a running Rspamd: the queue is listed as postqueue
// prints it, an id that is no queue id never reaches postsuper, the statistics show the running
// Rspamd's counters or null when it cannot answer with success, and the outbound statistics
// count the journal's submissions per user. Rspamd's controller, open to every local account on
// Debian, answers only root once the agent started: another account neither reads its history nor
// changes the thresholds the action route set, and what it changed while it was open is set
// aside.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

size_t queuedCount() {
    const std::string out = runShell("postqueue -j").output;
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
}

class MailQueueAndStats : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/sandbox/units && touch /run/sandbox/units/rspamd.real");
        startMailServers();
        // Every message for elsewhere goes to a relay that refuses connections, so it defers.
        shell("postconf -e 'relayhost = [127.0.0.1]:" + std::to_string(freePort()) +
              "' && postfix reload");
        // A host as an earlier build left it: the package's controller settings.
        shell("rm -f /etc/rspamd/override.d/worker-controller.inc && systemctl start rspamd");
        // Before the agent's start, the package's controller let any local account raise the
        // thresholds; Rspamd keeps that in its own store, above the agent's files.
        std::string said;
        ASSERT_TRUE(wait::until(std::chrono::seconds(60), [&] {
            CommandResult r = runShell(
                "setpriv --reuid=65534 --regid=65534 --clear-groups curl -sS -d "
                "'[1000,null,1000,1000]' http://127.0.0.1:11334/saveactions 2>&1");
            said = r.output;
            return r.status == 0 && said == "{\"success\":true}";
        })) << said;
        startAgent();
    }

    static void queueMessages(int count) {
        const size_t before = queuedCount();
        for (int i = 0; i < count; ++i) {
            shell("printf 'Subject: queued %d\\n\\nbody\\n' " + std::to_string(i) +
                  " | sendmail -f sender@local.test rcpt@elsewhere.test");
        }
        ASSERT_TRUE(wait::until(std::chrono::seconds(60), [&] {
            return queuedCount() == before + count &&
                   runShell("postqueue -j | grep -c deferred").output ==
                       std::to_string(before + count) + "\n";
        })) << runShell("postqueue -j; tail -n 20 /var/log/postfix.log").output;
    }
};

TEST_F(MailQueueAndStats, QueueIsListedAndEmptiedEntryByEntryAndWhole) {
    queueMessages(3);
    auto listed = client->get("/api/v1/mail/queue");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const Json entries = listed.json()["data"];
    ASSERT_EQ(entries.size(), 3u) << listed.body;
    EXPECT_EQ(entries[0]["queue_name"], "deferred");
    EXPECT_EQ(entries[0]["sender"], "sender@local.test");
    const std::string id = entries[0]["queue_id"];

    // Refused before postsuper runs: nothing leaves the queue.
    for (const char* bad : {"ALL", "-v", "4F2A1G", "4F%202A"}) {
        auto refused = client->del(std::string("/api/v1/mail/queue/") + bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.json(), (Json{{"error", "invalid queue id"}})) << bad;
    }
    EXPECT_EQ(queuedCount(), 3u);

    auto deleted = client->del("/api/v1/mail/queue/" + id);
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json()["message"], "Queue entry deleted");
    EXPECT_EQ(queuedCount(), 2u);
    EXPECT_THAT(runShell("postqueue -j").output, ::testing::Not(HasSubstr(id)));

    auto flushed = client->post("/api/v1/mail/queue/flush");
    EXPECT_EQ(flushed.json(),
              (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Queue flushed"}}));

    auto cleared = client->del("/api/v1/mail/queue");
    EXPECT_EQ(cleared.json()["message"], "All queue entries deleted");
    EXPECT_EQ(queuedCount(), 0u);
    EXPECT_EQ(client->get("/api/v1/mail/queue").json()["data"], Json::array());
}

TEST_F(MailQueueAndStats, StatisticsShowTheRunningRspamdOrNull) {
    shell("postsuper -d ALL >/dev/null 2>&1");
    queueMessages(2);
    auto stats = client->get("/api/v1/mail/stats");
    ASSERT_EQ(stats.status, 200) << stats.body;
    const Json data = stats.json()["data"];
    ASSERT_TRUE(data["rspamd"].is_object()) << stats.body;
    EXPECT_EQ(data["rspamd"]["version"], "3.4");
    EXPECT_GE(data["rspamd"]["uptime"].get<long>(), 0);
    EXPECT_EQ(data["queue_size"], 2);
    EXPECT_EQ(data["rejected"], 0);

    // A controller that answers with an error status gives no counters, even with a JSON body.
    shell("systemctl stop rspamd");
    stats = client->get("/api/v1/mail/stats");
    EXPECT_EQ(stats.json()["data"],
              (Json{{"rspamd", nullptr}, {"queue_size", 2}, {"rejected", 0}}));
    shell(
        "mkdir -p /run/rspamd && rm -f /run/rspamd/controller.sock && python3 -c 'import "
        "http.server as h, socketserver as ss\n"
        "class H(h.BaseHTTPRequestHandler):\n"
        "    def log_message(s, *a): pass\n"
        "    def do_GET(s):\n"
        "        b=b\"{\\\"scanned\\\":0,\\\"version\\\":\\\"\\\"}\"\n"
        "        s.send_response(500); s.send_header(\"Content-Length\",str(len(b))); "
        "s.end_headers(); s.wfile.write(b)\n"
        "ss.UnixStreamServer(\"/run/rspamd/controller.sock\",H).serve_forever()' >/dev/null "
        "2>&1 & echo $! >/tmp/fake-controller.pid");
    ASSERT_TRUE(wait::until(std::chrono::seconds(30), [] {
        return runShell(
                   "curl -s -o /dev/null -w '%{http_code}' --unix-socket "
                   "/run/rspamd/controller.sock http://localhost/stat")
                   .output == "500";
    }));
    stats = client->get("/api/v1/mail/stats");
    EXPECT_EQ(stats.json()["data"]["rspamd"], nullptr) << stats.body;
    shell(
        "kill $(cat /tmp/fake-controller.pid) && while kill -0 $(cat /tmp/fake-controller.pid); "
        "do sleep 0.1; done 2>/dev/null; rm -f /run/rspamd/controller.sock");
    shell("systemctl start rspamd");
}

// The controller's action thresholds as root reads them through its socket, in name order: "add
// header=6.0 greylist=4.0 reject=12.0".
std::string controllerActions() {
    return runShell(
               "curl -s --unix-socket /run/rspamd/controller.sock http://localhost/actions | "
               "python3 -c 'import json,sys\n"
               "print(\" \".join(sorted(\"%s=%.1f\" % (a[\"action\"], a[\"value\"]) for a in "
               "json.load(sys.stdin) if a[\"action\"] in (\"reject\",\"greylist\",\"add "
               "header\"))))'")
        .output;
}

TEST_F(MailQueueAndStats, TheControllerAnswersRootOnly) {
    // The agent's start replaced the package's trusted addresses and restarted Rspamd.
    EXPECT_THAT(fileText("/etc/rspamd/override.d/worker-controller.inc"),
                HasSubstr("bind_socket = \"/run/rspamd/controller.sock mode=0600\";"));
    EXPECT_EQ(runShell("ss -Hlnt 'sport = :11334'").output, "");

    auto put = client->put("/api/v1/mail/rspamd-actions",
                           Json{{"reject", 15}, {"greylist", 7}, {"add_header", 5}});
    ASSERT_EQ(put.status, 200) << put.body;
    const std::string agentsChoice = "add header=5.0 greylist=7.0 reject=15.0\n";
    EXPECT_EQ(runShell("ls /var/lib/rspamd | grep -c '^rspamd_dynamic.open-controller-'").output,
              "1\n");
    ASSERT_TRUE(wait::until(std::chrono::seconds(60), [&] {
        return controllerActions() == agentsChoice;
    })) << controllerActions();

    // Any other local account (a customer's shell or PHP) reaches neither the port nor the socket.
    for (const char* attempt :
         {"curl -sf -m 5 http://127.0.0.1:11334/history",
          "curl -sf -m 5 -d '[1000,null,1000,1000]' http://127.0.0.1:11334/saveactions",
          "curl -sf -m 5 --unix-socket /run/rspamd/controller.sock http://localhost/history",
          "curl -sf -m 5 -d '[1000,null,1000,1000]' --unix-socket /run/rspamd/controller.sock "
          "http://localhost/saveactions"}) {
        auto ran =
            runShell(std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") + attempt);
        EXPECT_NE(ran.status, 0) << attempt << ": " << ran.output;
    }
    EXPECT_EQ(controllerActions(), agentsChoice);
}

TEST_F(MailQueueAndStats, OutboundStatisticsCountTheJournalPerUser) {
    shell(
        "printf '%s\\n' 'postfix/submission/smtpd[1]: 4F: client=x, sasl_method=PLAIN, "
        "sasl_username=Ann@A.test' 'postfix/smtps/smtpd[2]: 5A: sasl_username=ann@a.test, x' "
        "'postfix/smtps/smtpd[2]: 6B: sasl_username=bob@b.test' >/run/sandbox/journalctl.out");
    shell("rm -f /run/sandbox/journalctl.log");
    auto stats = client->get("/api/v1/mail/outbound-stats?window=1441");
    ASSERT_EQ(stats.status, 200) << stats.body;
    EXPECT_EQ(stats.json(),
              (Json{{"data",
                     {{"window_minutes", 60}, {"counts", {{"ann@a.test", 2}, {"bob@b.test", 1}}}}},
                    {"error", nullptr},
                    {"message", "OK"}}));
    stats = client->get("/api/v1/mail/outbound-stats?window=1440");
    EXPECT_EQ(stats.json()["data"]["window_minutes"], 1440);
    EXPECT_THAT(fileText("/run/sandbox/journalctl.log"),
                HasSubstr("\t-t postfix/submission/smtpd -t postfix/smtps/smtpd --since 1440 min "
                          "ago --no-pager -o cat\n"));
    shell("rm /run/sandbox/journalctl.out");
}

TEST_F(MailQueueAndStats, ActionThresholdsAreWrittenWholeAndRspamdReloaded) {
    shell("mkdir -p /etc/rspamd/local.d");
    const size_t before = systemctlCalls().size();
    auto put = client->put("/api/v1/mail/rspamd-actions",
                           Json{{"reject", 15}, {"greylist", 7.25}, {"add_header", -1}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json()["message"], "rspamd actions updated");
    EXPECT_EQ(fileText("/etc/rspamd/local.d/actions.conf"),
              "# rspamd action thresholds — managed by tamrel\nreject = 15.0;\ngreylist = 7.2;\n"
              "add_header = -1.0;\n");
    EXPECT_THAT(callsSince(before), ::testing::Contains("reload rspamd"));
    EXPECT_EQ(runShell("rspamadm configtest").status, 0);

    auto bad = client->put("/api/v1/mail/rspamd-actions", Json{{"reject", "high"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.json().contains("error"));
    EXPECT_EQ(bad.json().size(), 1u);
}

}  // namespace
}  // namespace tamrel::test
