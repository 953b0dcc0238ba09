// Customer cron jobs through the agent's routes: the job file of each notify mode byte for byte,
// a job run by Debian's cron daemon as its customer, refused requests that leave an earlier file
// alone, system accounts refused, and removal.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;

// Compared as bytes, so the order of the keys and the explicit nulls are part of what is checked.
constexpr const char* okAnswer = R"({"data":null,"error":null,"message":"OK"})";
// Both lines must come before the job line, because cron applies a setting to the entries after
// it. Cron's own default PATH is shorter and lacks the sbin directories.
constexpr const char* head =
    "SHELL=/bin/bash\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";

// The name has no dot. Debian's cron skips files in /etc/cron.d whose names contain one, so a
// dotted name would never run.
std::string jobFile(int id) {
    return fmt::format("/etc/cron.d/tamrel-cron-{}", id);
}

// Leaves out notify_mode and notify_email; a test adds them where it needs them. Without them the
// installed file says "notify: none".
Json job(int id, const std::string& user, const std::string& schedule, const std::string& command) {
    return {{"job_id", id}, {"username", user}, {"schedule", schedule}, {"command", command}};
}

// The agent, the accounts and /etc/cron.d are shared by all tests of the suite. Each test
// therefore uses job ids of its own (11 to 13, 21, 7, 31 to 34, 9), and a new test should pick
// unused ones.
class CronJobsTest : public AgentSuite {
  protected:
    // If the accounts cannot be made, the fatal assertion returns before the agent is started. The
    // postgres account is added only where the host has none, as useradd fails for a name that
    // exists.
    static void SetUpTestSuite() {
        ASSERT_EQ(runShell("mkdir -p /var/www/customers && "
                           "useradd -r -s /bin/false -m -d /var/www/customers/web1 web1 && "
                           "useradd -r -s /bin/false -m -d /var/www/customers/web2 web2 && "
                           "(id postgres || useradd -r -d /var/lib/postgresql postgres)")
                      .status,
                  0);
        startAgent();
    }
};

TEST_F(CronJobsTest, JobFileOfEachNotifyMode) {
    struct Case {
        int id;
        const char* mode;
        const char* email;
        const char* schedule;
        std::string file;
    };
    // Cron mails what a job prints, so "errors" drops standard output and leaves standard error to
    // be mailed. The odd blanks and the tab of job 12 must reach the file unchanged, and job 13
    // uses the upper bound of each field, with 7 for Sunday.
    const Case cases[] = {
        // Only "errors" and "always", written so, mail; an address is then not checked.
        {11, "Always", "not an address", "*/5 * * * *",
         std::string(head) + "# tamrel cron job 11 (user: web1, notify: none)\n"
                             "*/5 * * * * web1 php cron.php >/dev/null 2>&1\n"},
        {12, "errors", "ops@example.com", "0 3\t* *  1-5",
         std::string(head) + "MAILTO=ops@example.com\n"
                             "# tamrel cron job 12 (user: web1, notify: errors)\n"
                             "0 3\t* *  1-5 web1 php cron.php 1>/dev/null\n"},
        {13, "always", "a+b@example.org", "59 23 31 12 7",
         std::string(head) + "MAILTO=a+b@example.org\n"
                             "# tamrel cron job 13 (user: web1, notify: always)\n"
                             "59 23 31 12 7 web1 php cron.php 2>/dev/null\n"},
    };
    for (const Case& c : cases) {
        Json body = job(c.id, "web1", c.schedule, "php cron.php");
        body["notify_mode"] = c.mode;
        body["notify_email"] = c.email;
        HttpResponse r = client->post("/api/v1/cron/install", body);
        ASSERT_EQ(r.status, 200) << c.mode << ": " << r.body;
        EXPECT_EQ(r.body, okAnswer);
        EXPECT_EQ(fileText(jobFile(c.id)), c.file) << c.mode;
        // Cron reads these files as root and wants them owned by root and not writable by others.
        // Mode 0600 also keeps customers from reading each other's commands.
        EXPECT_EQ(modeOf(jobFile(c.id)), 0600);
        EXPECT_EQ(ownerOf(jobFile(c.id)), 0u);
    }

    // Installing an id again replaces its file whole; no temporary file stays beside it.
    Json again = job(12, "web2", "0 4 * * *", "true");
    ASSERT_EQ(client->post("/api/v1/cron/install", again).status, 200);
    EXPECT_EQ(fileText(jobFile(12)), std::string(head) +
                                         "# tamrel cron job 12 (user: web2, notify: none)\n"
                                         "0 4 * * * web2 true >/dev/null 2>&1\n");
    // A leftover is recognised by its dot, since the names from jobFile have none.
    for (const auto& entry : std::filesystem::directory_iterator("/etc/cron.d")) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("tamrel-cron-")) {
            EXPECT_EQ(name.find('.'), std::string::npos) << name;
        }
    }
}

TEST_F(CronJobsTest, JobRunsAsItsCustomerUnderCron) {
    const std::time_t started = std::time(nullptr);
    // The -f keeps cron from detaching itself, so the shell puts it in the background. Its output
    // goes to a file, which is shown if the job does not run.
    shell("cron -f </dev/null >/tmp/cron.out 2>&1 &");
    // cron notices a changed directory by its modification time in whole seconds: a job file
    // written within the second of cron's first look would go unnoticed.
    wait::until(5s, [&] { return std::time(nullptr) > started + 1; });
    // The command writes to a second name and then renames it, so the path appears only with its
    // full contents. Waiting on a file written directly could find it still empty.
    const std::string ran = "/var/www/customers/web2/cron-ran";
    HttpResponse r = client->post("/api/v1/cron/install",
                                  job(21, "web2", "* * * * *",
                                      "id -un >/var/www/customers/web2/cron-ran.new && mv "
                                      "/var/www/customers/web2/cron-ran.new " +
                                          ran));
    ASSERT_EQ(r.status, 200) << r.body;
    // cron looks at its directory at the start of each minute and runs the minute's jobs.
    ASSERT_TRUE(wait::forPath(ran, 150s)) << fileText("/tmp/cron.out");
    EXPECT_EQ(fileText(ran), "web2\n");
    EXPECT_EQ(ownerOf(ran), ownerOf("/var/www/customers/web2"));

    r = client->del("/api/v1/cron/21");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, okAnswer);
    EXPECT_FALSE(std::filesystem::exists(jobFile(21)));
}

TEST_F(CronJobsTest, RefusedRequestsLeaveTheEarlierFile) {
    ASSERT_EQ(client->post("/api/v1/cron/install", job(7, "web1", "0 * * * *", "true")).status,
              200);
    const std::string before = fileText(jobFile(7));
    // Without this check, an unreadable file could compare equal to itself throughout the loop and
    // prove nothing.
    ASSERT_FALSE(before.empty());

    struct Case {
        Json body;
        const char* error;  // nullptr: the binding error's text
        const char* message;
    };
    // The line break would end the MAILTO line and begin a second one with another address.
    Json badMail = job(7, "web1", "0 * * * *", "true");
    badMail["notify_mode"] = "errors";
    badMail["notify_email"] = "ops@example.com\nMAILTO=x@y.zz";
    Json missingId = job(7, "web1", "0 * * * *", "true");
    missingId.erase("job_id");
    const char* badSchedule = "Ungültiger Cron-Ausdruck (5 Felder erwartet)";
    // The accepted schedules are narrower than cron's own: lists such as "1-5,7", day names and
    // "@daily" are refused. So is a percent sign in a command, which cron turns into a line break.
    // The NUL case passes its length of 6, because otherwise the string would end at "true" and be
    // valid.
    const Case cases[] = {
        {job(0, "web1", "0 * * * *", "true"), nullptr, "Ungültige Anfrage"},
        {missingId, nullptr, "Ungültige Anfrage"},
        {job(7, "Web1", "0 * * * *", "true"), "invalid_username", "Ungültiger Linux-Benutzername"},
        {job(7, "web1", "99 99 * * *", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "* * 0 13 *", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "*/0 * * * *", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "30-10 * * * *", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "* * * *", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "@daily", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "1-5,7 * * * *", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "0 0 * * mon", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "* * * *\n*", "true"), "invalid_schedule", badSchedule},
        {job(7, "web1", "0 * * * *", "date +%F"), "invalid_command", "Ungültiger Befehl"},
        {job(7, "web1", "0 * * * *", "true\n* * * * * root id"), "invalid_command",
         "Ungültiger Befehl"},
        {job(7, "web1", "0 * * * *", "true\rx"), "invalid_command", "Ungültiger Befehl"},
        {job(7, "web1", "0 * * * *", std::string("true\0x", 6)), "invalid_command",
         "Ungültiger Befehl"},
        {job(7, "web1", "0 * * * *", std::string(1025, 'x')), "invalid_command",
         "Befehl zu lang (max. 1024 Zeichen)"},
        {badMail, "invalid_email", "Ungültige Benachrichtigungs-Adresse"},
    };
    // The checks are not fatal, so one wrong answer does not hide the cases after it.
    for (const Case& c : cases) {
        HttpResponse r = client->post("/api/v1/cron/install", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump() << ": " << r.body;
        Json answer = r.json();
        EXPECT_EQ(answer["data"], nullptr);
        if (c.error != nullptr) {
            EXPECT_EQ(answer["error"], c.error) << c.body.dump();
        } else {
            EXPECT_TRUE(answer["error"].is_string()) << r.body;
        }
        EXPECT_EQ(answer["message"], c.message) << c.body.dump();
        // Compared after each request, so a failure names the very request that changed the file.
        EXPECT_EQ(fileText(jobFile(7)), before) << c.body.dump();
    }

    // 1024 bytes are the most a command may have.
    HttpResponse r =
        client->post("/api/v1/cron/install", job(7, "web1", "0 * * * *", std::string(1024, 'y')));
    EXPECT_EQ(r.status, 200) << r.body;
    // The redirection directly after the last y shows that the command was written whole and not
    // cut.
    EXPECT_NE(fileText(jobFile(7)).find(std::string(1024, 'y') + " >/dev/null 2>&1\n"),
              std::string::npos);
}

TEST_F(CronJobsTest, AccountsTheAgentDoesNotManageAreRefused) {
    struct Case {
        const char* user;
        int status;
    };
    // An account that exists but is not a managed customer gives 403, and a name without an
    // account gives 404.
    const Case cases[] = {{"root", 403}, {"www-data", 403}, {"postgres", 403}, {"ghost", 404}};
    int id = 30;
    for (const Case& c : cases) {
        // The id is raised first, so the cases use 31 to 34, and a file written for one of them
        // cannot be mistaken for another's.
        HttpResponse r = client->post("/api/v1/cron/install", job(++id, c.user, "* * * * *", "id"));
        EXPECT_EQ(r.status, c.status) << c.user << ": " << r.body;
        EXPECT_NE(r.json()["error"].get<std::string>().find(c.user), std::string::npos) << r.body;
        EXPECT_FALSE(std::filesystem::exists(jobFile(id))) << c.user;
    }
}

TEST_F(CronJobsTest, Removal) {
    // The last value is 2 to the power of 64, one more than an unsigned 64-bit number holds, so it
    // must be refused and not wrap round to 0. "+5" is refused although many number parsers accept
    // the sign.
    for (const char* id : {"0", "abc", "-1", "+5", "18446744073709551616"}) {
        HttpResponse r = client->del(std::string("/api/v1/cron/") + id);
        EXPECT_EQ(r.status, 400) << id;
        EXPECT_EQ(r.body, R"({"data":null,"error":"invalid_id","message":"Ungültige Job-ID"})")
            << id;
    }
    ASSERT_EQ(client->post("/api/v1/cron/install", job(9, "web1", "0 0 * * *", "true")).status,
              200);
    // Removal can be repeated: a caller that lost the first answer may send the request again and
    // gets the same one.
    for (int round = 0; round < 2; ++round) {  // the second time, the file is already gone
        HttpResponse r = client->del("/api/v1/cron/9");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, okAnswer);
        EXPECT_FALSE(std::filesystem::exists(jobFile(9)));
    }
}

}  // namespace
}  // namespace tamrel::test
