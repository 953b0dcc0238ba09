// The host's logs by type through the API: log files read from their end, the journal of the
// units in their order through the sandbox's journalctl (which keeps each unit's lines in
// /run/sandbox/journal), the fall-back from a missing file to the journal, the levels, the filter,
// the download and the error answers.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

// Each test prepares log files under /var/log or unit files under /run/sandbox/journal, asks the
// agent over HTTP and compares the JSON or the download. The fixture's logs() sends the query and
// checks the status, raws() reduces an answer to its lines, and journalCalls() shows which
// arguments reached journalctl. The fixture itself resets nothing between tests, so a test writes
// or removes the files it depends on.
void journal(const std::string& unit, const std::string& lines) {
    put("/run/sandbox/journal/" + unit, lines, 0640);
}

// The journalctl calls made so far, each as its arguments.
std::vector<std::string> journalCalls() {
    std::vector<std::string> calls;
    // The log is read afresh on every call. If it cannot be opened the loop does not run and the
    // result is empty, so back() on it needs at least one journalctl call before.
    std::ifstream log("/run/sandbox/journalctl.log");
    // The arguments are what follows the first tab. Without a tab find gives npos, npos + 1 wraps
    // to 0 and the whole line is kept.
    for (std::string line; std::getline(log, line);)
        calls.push_back(line.substr(line.find('\t') + 1));
    return calls;
}

class SystemLogs : public AgentSuite {
  protected:
    // The query goes into the URL as it stands, so callers percent-encode blanks themselves. An
    // unexpected status marks the test failed but does not stop it; the body is still parsed,
    // which lets the 400 answers be compared too.
    static Json logs(const std::string& query, int status = 200) {
        HttpResponse r = client->get("/api/v1/system-logs?" + query);
        EXPECT_EQ(r.status, status) << query << ": " << r.body;
        return r.json();
    }
    static std::vector<std::string> raws(const Json& answer) {
        std::vector<std::string> out;
        for (const Json& entry : answer["data"]["entries"]) out.push_back(entry["raw"]);
        return out;
    }
};

TEST_F(SystemLogs, FileTypesKeepTheLastLinesWithLevelsAndEmptyLines) {
    // Each line probes one level rule: the first holds both warn and error and counts as error,
    // "Debugging" is not taken for debug, emerg counts as error, and a line without a known word,
    // even an empty one, is info.
    put("/var/log/nginx/error.log",
        "2026/10/10 [warn] 1#1: error while reading upstream\n"
        "Warning: low disk space\r\n"
        "2026/10/10 [debug] 1#1: epoll add\n"
        "Debugging started\n"
        "kernel: emerg panic\n"
        "\n"
        "{\"level\":\"error\",\"msg\":\"x\"}\n",
        0640);
    Json answer = logs("type=nginx-error");
    EXPECT_EQ(answer["message"], "OK");
    EXPECT_EQ(answer["data"]["type"], "nginx-error");
    // The empty line counts as an entry, while the line break that ends the file does not add an
    // eighth.
    EXPECT_EQ(answer["data"]["total"], 7);
    std::vector<std::string> levels;
    for (const Json& entry : answer["data"]["entries"]) levels.push_back(entry["level"]);
    EXPECT_EQ(levels, (std::vector<std::string>{"error", "warn", "debug", "info", "error", "info",
                                                "error"}));
    // The carriage return of the CRLF line is gone as well as its line feed.
    EXPECT_EQ(answer["data"]["entries"][1]["raw"], "Warning: low disk space");
    EXPECT_EQ(answer["data"]["entries"][5]["raw"], "");

    std::string many;
    for (int i = 1; i <= 2500; ++i) many += fmt::format("GET /{}\n", i);
    put("/var/log/nginx/access.log", many, 0640);
    // An empty value gives the default of 200 lines, 5000 is cut to the limit of 2000, and 3 is
    // taken as asked. The last entry is GET /2500 in each case, since lines are dropped at the
    // front.
    for (auto [lines, count] : {std::pair{"", 200}, {"5000", 2000}, {"3", 3}}) {
        Json data = logs(fmt::format("type=nginx-access&lines={}", lines))["data"];
        EXPECT_EQ(data["total"], count) << lines;
        EXPECT_EQ(data["entries"].back()["raw"], "GET /2500") << lines;
    }
    // The filter ignores case and runs on the lines already read.
    EXPECT_EQ(raws(logs("type=nginx-access&lines=20&filter=get%20/249")),
              (std::vector<std::string>{"GET /2490", "GET /2491", "GET /2492", "GET /2493",
                                        "GET /2494", "GET /2495", "GET /2496", "GET /2497",
                                        "GET /2498", "GET /2499"}));
    // A type whose file is missing is an empty log.
    std::filesystem::remove("/var/log/roundcube/errors.log");
    EXPECT_EQ(logs("type=roundcube")["data"],
              Json({{"entries", Json::array()}, {"type", "roundcube"}, {"total", 0}}));
}

// The units of a type are asked one after another and the first that has lines gives the answer:
// for mail the instance unit, then postfix.service, then an empty log.
TEST_F(SystemLogs, JournalTypesReadTheirUnitsInOrder) {
    // Unit files of other tests would change which unit answers, so the journal starts without
    // any.
    std::filesystem::remove_all("/run/sandbox/journal");
    // Postfix logs as its instance unit; the wrapper only starts it.
    journal("postfix@-.service",
            "2026-10-10T10:00:00+0000 host postfix/smtpd[1]: connect from a\n"
            "-- Boot 1234 --\n"
            "2026-10-10T10:00:01+0000 host postfix/smtpd[1]: error: lost connection\n");
    journal("postfix.service", "2026-10-10T09:00:00+0000 host systemd[1]: Started postfix\n");
    Json mail = logs("type=mail&lines=50");
    // Two of the three lines come back: the "-- Boot" marker is no log entry and is left out. The
    // line of postfix.service is absent because the first unit already answered.
    EXPECT_EQ(raws(mail), (std::vector<std::string>{
                              "2026-10-10T10:00:00+0000 host postfix/smtpd[1]: connect from a",
                              "2026-10-10T10:00:01+0000 host postfix/smtpd[1]: error: lost "
                              "connection"}));
    EXPECT_EQ(mail["data"]["entries"][1]["level"], "error");
    // The last recorded call names the instance unit, so postfix.service was not asked after it.
    EXPECT_EQ(journalCalls().back(), "-u postfix@-.service -n 50 --no-pager --output=short-iso");

    std::filesystem::remove("/run/sandbox/journal/postfix@-.service");
    EXPECT_EQ(raws(logs("type=mail")).size(), 1u);
    std::filesystem::remove("/run/sandbox/journal/postfix.service");
    EXPECT_EQ(logs("type=mail")["data"],
              Json({{"entries", Json::array()}, {"type", "mail"}, {"total", 0}}));

    journal("dovecot.service", "a\nb\nc\n");
    // lines=2 drops "a". The sample lines bear no time, so since and until show in the recorded
    // arguments and not in the result.
    EXPECT_EQ(raws(logs("type=dovecot&lines=2&since=2026-10-10%2010:00&until=today")),
              (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(journalCalls().back(),
              "-u dovecot.service -n 2 --no-pager --output=short-iso --since=2026-10-10 10:00 "
              "--until=today");
}

TEST_F(SystemLogs, FileTypesFallBackToTheJournal) {
    journal("ssh.service", "sshd[1]: Accepted publickey\n");
    journal("all", "whole journal line\n");
    put("/var/log/auth.log", "sshd[2]: from the file\n", 0640);
    // The file wins while it has lines, and since does not narrow it: the line is returned
    // although it carries no time.
    EXPECT_EQ(raws(logs("type=auth&since=yesterday")),
              (std::vector<std::string>{"sshd[2]: from the file"}));
    // An empty file is treated like a missing one and leads to the journal.
    put("/var/log/auth.log", "", 0640);
    EXPECT_EQ(raws(logs("type=auth&since=yesterday")),
              (std::vector<std::string>{"sshd[1]: Accepted publickey"}));
    EXPECT_EQ(journalCalls().back(),
              "-u ssh.service -n 200 --no-pager --output=short-iso --since=yesterday");
    std::filesystem::remove("/var/log/syslog");
    // The syslog type falls back to the whole journal: its call has no -u, and the sandbox answers
    // it from the file named "all".
    EXPECT_EQ(raws(logs("type=syslog&lines=7")), (std::vector<std::string>{"whole journal line"}));
    EXPECT_EQ(journalCalls().back(), "-n 7 --no-pager --output=short-iso");
}

TEST_F(SystemLogs, DownloadSendsTheFilteredLinesAsATextFile) {
    put("/var/log/nginx/error.log", "one [error]\ntwo\nthree [error]\n", 0640);
    HttpResponse r = client->get("/api/v1/system-logs/download?type=nginx-error&filter=ERROR");
    ASSERT_EQ(r.status, 200) << r.body;
    // The filter matches [error] in spite of its capitals, and the lines are joined by line breaks
    // with none after the last.
    EXPECT_EQ(r.body, "one [error]\nthree [error]");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    // The name holds the time of the request, which the test cannot know, so its shape alone is
    // checked.
    EXPECT_TRUE(
        std::regex_match(r.header("content-disposition"),
                         std::regex(R"(attachment; filename=nginx-error-\d{8}-\d{6}\.log)")))
        << r.header("content-disposition");
}

TEST_F(SystemLogs, BadRequestsAnswerWithoutData) {
    // Zero, a negative number and a word are refused, unlike an empty value, which takes the
    // default.
    for (const std::string lines : {"0", "-5", "abc"}) {
        Json answer = logs("type=syslog&lines=" + lines, 400);
        EXPECT_EQ(answer,
                  Json({{"error", "lines must be a positive integer"}, {"message", "Bad Request"}}))
            << lines;
    }
    // A request without a type is answered like an unknown one, with the empty name in quotes.
    for (const std::string query : {"type=bogus", ""}) {
        Json answer = logs(query, 400);
        EXPECT_FALSE(answer.contains("data"));
        const std::string error = answer["error"];
        const std::string quoted = query.empty() ? "\"\"" : "\"bogus\"";
        // The start of the message and two of the listed names are compared, so a further log type
        // does not break the test.
        EXPECT_TRUE(error.starts_with("unknown log type: " + quoted + " — valid: ")) << error;
        EXPECT_NE(error.find("nginx-access"), std::string::npos) << error;
        EXPECT_NE(error.find("panel"), std::string::npos) << error;
    }
    HttpResponse r = client->get("/api/v1/system-logs/download?type=bogus");
    EXPECT_EQ(r.status, 400);
    // The download answers with a shorter error, without the quoted name and the list of types.
    EXPECT_EQ(r.json(), Json({{"error", "unknown log type"}, {"message", "Bad Request"}}));
}

}  // namespace
}  // namespace tamrel::test
