// Failed units and failure alerts through the API and on the host: the sandbox's systemctl
// reports the failed units a test sets, the alert and digest scripts run in real bash with a
// sendmail that keeps each message it is handed and a logger that keeps each line, and
// journalctl prints what the test gives it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Drives the alert switch and the daily digest from API call to delivered message. failUnit leaves
// a marker that the sandbox's systemctl reports as a failed unit; the scripts then run, and their
// output is read back through mails() or /tmp/logger.log. SetUp clears markers, mails and the log
// before each test, but the agent and the alert files it installed live on through the suite.
// Order therefore matters: the digest test needs alerts not yet switched on, and the refusal test
// expects the sender script to be gone after the switch-off test.
const std::string units = "/run/sandbox/units/";
const std::string sender = "/usr/local/sbin/notify-failure-send";
const std::string templateUnit = "/etc/systemd/system/notify-failure@.service";
const std::string checkScript = "/usr/local/sbin/tamrel-failed-services-check";
const std::string dropIn = "zz-tamrel-onfailure.conf";
const std::string dropInText = "[Unit]\nOnFailure=notify-failure@%n.service\n";

// Takes the name with its suffix: "alpha.service" gives
// /etc/systemd/system/alpha.service.d/zz-tamrel-onfailure.conf.
std::string dropInOf(const std::string& unit) {
    return "/etc/systemd/system/" + unit + ".d/" + dropIn;
}

// Takes the name without its suffix: "cron" writes cron.failed and is listed as cron.service. The
// temporary stream closes at the end of the statement, so the marker is complete before the next
// request or script reads it.
void failUnit(const std::string& unit, const std::string& description) {
    std::ofstream(units + unit + ".failed") << description << "\n";
}

// The messages the sendmail stand-in was handed, oldest first, and its arguments.
std::vector<std::string> mails() {
    std::vector<std::string> texts;
    for (int i = 0; stdfs::exists("/tmp/mails/" + std::to_string(i) + ".eml"); ++i) {
        texts.push_back(fileText("/tmp/mails/" + std::to_string(i) + ".args") +
                        fileText("/tmp/mails/" + std::to_string(i) + ".eml"));
    }
    return texts;
}

CommandResult runCheckScript() {
    return runShell("PATH=/tmp/shims:$PATH " + checkScript);
}

class FailureAlerts : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /tmp/shims /tmp/mails");
        // The number is the count of .eml files so far: the first call writes 0.args and 0.eml,
        // the next 1.args and 1.eml. It is taken before either file is written, so calls must not
        // overlap.
        std::ofstream("/tmp/shims/sendmail")
            << "#!/bin/sh\nn=$(ls /tmp/mails | grep -c eml)\n"
               "printf '%s\\n' \"$*\" >/tmp/mails/$n.args\ncat >/tmp/mails/$n.eml\n";
        std::ofstream("/tmp/shims/logger")
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >>/tmp/logger.log\n";
        shell("chmod +x /tmp/shims/* && mount --bind /tmp/shims/sendmail /usr/sbin/sendmail");
        // Services of the test's own, enabled: one to hook, and two of the system's prefixes.
        for (const char* unit : {"alpha", "systemd-tamreltest", "apparmor-tamreltest"}) {
            // The [Install] section is what lets systemctl enable link the unit; the file is
            // closed, and so fully written, before that call.
            std::ofstream(std::string("/etc/systemd/system/") + unit + ".service")
                << "[Service]\nExecStart=/bin/true\n\n[Install]\nWantedBy=multi-user.target\n";
            shell(std::string("systemctl enable ") + unit);
        }
        startAgent();
    }

    void SetUp() override {
        // Removing the log lets a test read "no logger.log" as "nothing was logged". The sender,
        // the template, the drop-ins and the canned journal are left alone.
        shell("rm -f /run/sandbox/units/*.failed /tmp/mails/* /tmp/logger.log");
    }
};

TEST_F(FailureAlerts, ListsTheFailedUnitsOutsideTheSystemsOwn) {
    // With no markers left the list must be an empty array, not null.
    EXPECT_EQ(client->get("/api/v1/system/failed-units").json(),
              Json({{"data", Json::array()}, {"error", nullptr}, {"message", "OK"}}));
    failUnit("cron", "Regular background program processing daemon");
    failUnit("user@example.com", "User Manager");
    failUnit("systemd-networkd-wait-online", "Wait for Network to be Configured");
    // Three units failed, but the user@ instance and the systemd- service are left out, so
    // cron.service is the only entry.
    EXPECT_EQ(client->get("/api/v1/system/failed-units").json()["data"],
              Json::parse(R"([{"unit": "cron.service", "load": "loaded", "active": "failed",
                  "sub": "failed", "description": "Regular background program processing daemon"}])"));
}

// Start-up wrote the digest's script and units and enabled its timer.
TEST_F(FailureAlerts, TheDigestLogsUnitsThatStayFailedWhileAlertsAreOff) {
    EXPECT_EQ(fileText("/etc/systemd/system/tamrel-failed-services-watch.service"),
              "[Unit]\nDescription=tamrel - daily persistent-failed-services digest\n"
              "After=postfix.service\n\n[Service]\nType=oneshot\n"
              "ExecStart=/usr/local/sbin/tamrel-failed-services-check\n");
    EXPECT_EQ(fileText("/etc/systemd/system/tamrel-failed-services-watch.timer"),
              "[Unit]\nDescription=tamrel - daily persistent-failed-services digest\n\n"
              "[Timer]\nOnCalendar=daily\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n");
    EXPECT_EQ(modeOf(checkScript), 0755U);
    EXPECT_EQ(modeOf("/etc/systemd/system/tamrel-failed-services-watch.timer"), 0644U);
    // is_symlink looks at the link itself, so this proves the timer was enabled and not merely
    // written.
    EXPECT_TRUE(stdfs::is_symlink(
        "/etc/systemd/system/timers.target.wants/tamrel-failed-services-watch.timer"));
    EXPECT_THAT(systemctlCalls(),
                ::testing::Contains("enable --now tamrel-failed-services-watch.timer"));
    EXPECT_TRUE(agent->waitForLog("failed-services-watch: daily timer enabled"));

    // Nothing failed: nothing said.
    EXPECT_EQ(runCheckScript().status, 0);
    EXPECT_FALSE(stdfs::exists("/tmp/logger.log"));

    failUnit("nginx", "A high performance web server");
    failUnit("systemd-resolved", "Network Name Resolution");
    failUnit("getty@tty1", "Getty on tty1");
    CommandResult checked = runCheckScript();
    EXPECT_EQ(checked.status, 0) << checked.output;
    // The file holds the logger's arguments joined by blanks. Of the three failed units only
    // nginx.service is named; the systemd- and getty@ ones are skipped.
    EXPECT_EQ(fileText("/tmp/logger.log"),
              "-t tamrel-failed-services-watch PERSISTENT-FAILED: nginx.service\n");
    // No sender script is installed yet, so the digest has only the log to write to.
    EXPECT_TRUE(mails().empty());
}

TEST_F(FailureAlerts, SwitchedOnEveryEnabledServiceIsHookedAndAFailureIsMailed) {
    HttpResponse res = client->post("/api/v1/system/notify-failure-config",
                                    {{"enabled", true}, {"email", "ops@example.com"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(), Json({{"data", {{"enabled", true}, {"email", "ops@example.com"}}},
                                {"error", nullptr},
                                {"message", "OK"}}));
    EXPECT_EQ(modeOf(sender), 0755U);
    EXPECT_THAT(fileText(sender),
                HasSubstr("\nTO=\"ops@example.com\"\nFROM=\"postmaster@sandbox\"\n"));
    EXPECT_EQ(fileText(templateUnit),
              "[Unit]\nDescription=Email notification for failed unit %i\n"
              "After=network.target postfix.service\n\n[Service]\nType=oneshot\n"
              "ExecStart=/usr/local/sbin/notify-failure-send %i\n");
    EXPECT_EQ(modeOf(templateUnit), 0644U);
    EXPECT_EQ(fileText(dropInOf("alpha.service")), dropInText);
    EXPECT_EQ(modeOf(dropInOf("alpha.service")), 0644U);
    EXPECT_EQ(modeOf("/etc/systemd/system/alpha.service.d"), 0755U);
    // Both services are enabled like alpha, yet not even an empty drop-in directory may appear for
    // them.
    EXPECT_FALSE(stdfs::exists("/etc/systemd/system/systemd-tamreltest.service.d"));
    EXPECT_FALSE(stdfs::exists("/etc/systemd/system/apparmor-tamreltest.service.d"));
    auto enabled = agent->waitForLog("notify-failure enabled");
    ASSERT_TRUE(enabled);
    // The sandbox may have enabled services besides alpha, so the expected number is counted on
    // disk: each directory holding the drop-in is one hooked service.
    int hooked = 0;
    for (const auto& entry : stdfs::directory_iterator("/etc/systemd/system")) {
        if (stdfs::exists(entry.path() / dropIn)) ++hooked;
    }
    EXPECT_EQ((*enabled)["services"], hooked);
    EXPECT_EQ((*enabled)["recipient"], "ops@example.com");
    // The reload has to be the last call, after the files are written, or systemd would go on
    // without the new template and hooks.
    EXPECT_EQ(systemctlCalls().back(), "daemon-reload");

    // The alert of a failed unit: the journal's text is escaped in the HTML part only.
    failUnit("nginx", "A high performance web server");
    std::ofstream("/run/sandbox/journalctl.out") << "nginx: <b>bad</b> & worse\n";
    CommandResult sent = runShell(sender + " nginx.service");
    ASSERT_EQ(sent.status, 0) << sent.output;
    std::vector<std::string> sentMails = mails();
    ASSERT_EQ(sentMails.size(), 1U);
    const std::string& mail = sentMails[0];
    // The expression must match the whole text, so the closing .* takes in the rest of the mail.
    // The first line is sendmail's arguments, not part of the message.
    EXPECT_THAT(mail, MatchesRegex("-t -f postmaster@sandbox\n"
                                   "From: tamrel Monitoring <postmaster@sandbox>\n"
                                   "To: ops@example.com\n"
                                   "Subject: \\[FAIL\\] nginx.service on sandbox\n"
                                   "MIME-Version: 1.0\n"
                                   "Content-Type: multipart/alternative; "
                                   "boundary=\"tamrel-notify-[0-9]+-[0-9]+\"\n\n.*"));
    // The boundary holds numbers that differ per mail, so it is read from the header: from behind
    // the 10 characters of boundary=" up to the quote that the blank line follows.
    const std::string boundary = mail.substr(mail.find("boundary=\"") + 10,
                                             mail.find("\"\n\n") - mail.find("boundary=\"") - 10);
    EXPECT_THAT(mail, HasSubstr("\n--" + boundary +
                                "\nContent-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: 8bit\n\n"
                                "Der systemd-Dienst nginx.service auf sandbox ist in den "
                                "failed-Zustand gefallen.\n\nZeitpunkt: "));
    EXPECT_THAT(mail, HasSubstr("\nHost:      sandbox\nUnit:      nginx.service\n\n"
                                "── systemctl status ─────────────────────────────────\nfailed\n\n"
                                "── journalctl -n 50 (letzte 10 Minuten) ─────────────\n"
                                "nginx: <b>bad</b> & worse\n\nManueller Restart:\n"
                                "  sudo systemctl restart nginx.service\n\n"
                                "— automatisch gesendet von tamrel Monitoring\n"));
    EXPECT_THAT(mail, HasSubstr("\n--" + boundary +
                                "\nContent-Type: text/html; charset=utf-8\n"
                                "Content-Transfer-Encoding: 8bit\n\n<!DOCTYPE html>\n"
                                "<html lang=\"de\">"));
    // The plain part above kept <b>bad</b> & as it was; here the same journal line must show as
    // text, not act as markup.
    EXPECT_THAT(mail, HasSubstr(">nginx: &lt;b&gt;bad&lt;/b&gt; &amp; worse</pre>"));
    EXPECT_THAT(mail, HasSubstr("<title>Dienst-Ausfall</title>"));
    // The two trailing dashes mark the end of the last MIME part; without them a mail reader could
    // take the message as cut short.
    EXPECT_TRUE(mail.ends_with("\n--" + boundary + "--\n")) << mail;

    // The digest now mails through the sender.
    ASSERT_EQ(runCheckScript().status, 0);
    // nginx is still marked as failed, so the digest adds a second mail to the one sent by hand.
    // With the sender in place it no longer writes to the log.
    EXPECT_EQ(mails().size(), 2U);
    EXPECT_FALSE(stdfs::exists("/tmp/logger.log"));
    EXPECT_THAT(mails()[1], HasSubstr("Subject: [FAIL] nginx.service on sandbox\n"));

    // Switched on again with a sender of its own: the script is rewritten, the hooks stay.
    res = client->post(
        "/api/v1/system/notify-failure-config",
        {{"enabled", true}, {"email", "o\\ps@example.com"}, {"from", "alerts@example.com"}});
    ASSERT_EQ(res.status, 200) << res.body;
    // In the script the address stands in double quotes, where bash reads a backslash as an
    // escape, so o\ps is written as o\\ps. The mail's To line below shows that bash turns it back
    // into one.
    EXPECT_THAT(fileText(sender),
                HasSubstr("\nTO=\"o\\\\ps@example.com\"\nFROM=\"alerts@example.com\"\n"));
    ASSERT_EQ(runShell(sender + " nginx.service").status, 0);
    EXPECT_THAT(mails().back(), HasSubstr("\nTo: o\\ps@example.com\n"));
    EXPECT_EQ(fileText(dropInOf("alpha.service")), dropInText);
}

TEST_F(FailureAlerts, SwitchedOffEveryHookAndBothAlertFilesGo) {
    // Switches alerts on itself, so there are hooks to remove whatever the tests before it left
    // behind.
    ASSERT_EQ(client
                  ->post("/api/v1/system/notify-failure-config",
                         {{"enabled", true}, {"email", "ops@example.com"}})
                  .status,
              200);
    // An operator's own override stays; a hook of a service no longer enabled goes.
    std::ofstream("/etc/systemd/system/alpha.service.d/override.conf") << "[Service]\n";
    shell("mkdir -p /etc/systemd/system/gone.service.d");
    // gone.service has no unit file, so going through the enabled services alone would miss this
    // hook.
    std::ofstream(dropInOf("gone.service")) << dropInText;

    HttpResponse res = client->post("/api/v1/system/notify-failure-config", {{"enabled", false}});
    EXPECT_EQ(res.json(), Json({{"data", {{"enabled", false}, {"email", ""}}},
                                {"error", nullptr},
                                {"message", "OK"}}));
    // Looks at every entry, not just the two services named here, so a hook left on any other
    // service fails the test.
    for (const auto& entry : stdfs::directory_iterator("/etc/systemd/system")) {
        EXPECT_FALSE(stdfs::exists(entry.path() / dropIn)) << entry.path();
    }
    // Only the drop-in goes from a directory that holds something else; gone.service.d, empty
    // without it, is removed as a whole.
    EXPECT_TRUE(stdfs::exists("/etc/systemd/system/alpha.service.d/override.conf"));
    EXPECT_FALSE(stdfs::exists("/etc/systemd/system/gone.service.d"));
    EXPECT_FALSE(stdfs::exists(sender));
    EXPECT_FALSE(stdfs::exists(templateUnit));
    // The check script belongs to the digest, which keeps running with alerts off.
    EXPECT_TRUE(stdfs::exists(checkScript));
    EXPECT_EQ(systemctlCalls().back(), "daemon-reload");
}

TEST_F(FailureAlerts, ABadAddressOrBodyIsRefusedAndWritesNothing) {
    // An incomplete domain, no address at all, a line break that would add a Bcc header to the
    // mail, and a command substitution that bash would run inside the sender's double quotes. The
    // last sits in "from", so that field is checked as well, with the same answer.
    const Json refused[] = {
        {{"enabled", true}, {"email", "a@"}},
        {{"enabled", true}},
        {{"enabled", true}, {"email", "ops@example.com\nBcc: x@example.com"}},
        {{"enabled", true}, {"email", "ops@example.com"}, {"from", "$(reboot)@example.com"}},
    };
    for (const Json& body : refused) {
        EXPECT_EQ(client->post("/api/v1/system/notify-failure-config", body).json(),
                  Json({{"data", nullptr},
                        {"error", "invalid_email"},
                        {"message", "Ungültige Empfänger-Adresse"}}))
            << body;
    }
    // Holds because the test before removed the script; a refused request must not bring it back.
    EXPECT_FALSE(stdfs::exists(sender));
    // The request is built by hand because an empty body is not a JSON value that could be posted.
    // It fails while being parsed, so the message differs from that for a bad address.
    HttpResponse res = client->send({.method = "POST",
                                     .path = "/api/v1/system/notify-failure-config",
                                     .body = "",
                                     .contentType = "application/json"});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["message"], "Invalid request body");
    EXPECT_EQ(res.json()["data"], nullptr);
}

}  // namespace
}  // namespace tamrel::test
