// Web statistics and traffic totals through the agent's routes, with real goaccess on fixture logs
// in the site format: the summary, series and bots counted by the agent, the top lists from
// goaccess, the answer without goaccess, and logs a customer replaced by links, a FIFO, a device
// or a hard link, which are never read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t oct10 = 1791590400;  // 10 Oct 2026 00:00:00 UTC

const std::string firefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
const std::string chrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
// The trailing curl/8.0 could also pass for a tool's own agent string; the tests expect these
// lines under the name Googlebot.
const std::string googlebot =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html) curl/8.0";

// The fields follow the combined format with the request's length added at the end, which the
// traffic route sums as inbound bytes. The sent bytes are text so that a line can also carry "-".
// The time must bring its own zone.
std::string logLine(const std::string& client, const std::string& time, const std::string& request,
                    int status, const std::string& bytes, const std::string& referrer,
                    const std::string& userAgent, int requestLength) {
    return fmt::format("{} - - [{}] \"{}\" {} {} \"{}\" \"{}\" {}\n", client, time, request, status,
                       bytes, referrer, userAgent, requestLength);
}

const std::string logs1 = "/var/log/tamrel-sites/web1/";

// The logs are written once and only read by the tests, so the expected totals are sums over the
// lines below. A line added or changed here shifts the numbers in several tests.
class AccessLogReportsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        put(logs1 + "shop.example.access.log",
            logLine("203.0.113.1", "10/Oct/2026:10:00:00 +0000", "GET /index.php HTTP/1.1", 200,
                    "1000", "https://ref.example/a", firefox, 400) +
                logLine("203.0.113.1", "10/Oct/2026:10:01:00 +0000", "GET /about HTTP/1.1", 200,
                        "500", "-", firefox, 300) +
                logLine("203.0.113.2", "10/Oct/2026:10:02:00 +0000", "GET /missing HTTP/1.1", 404,
                        "50", "-", chrome, 200) +
                logLine("66.249.66.1", "10/Oct/2026:10:03:00 +0000", "GET /index.php HTTP/1.1", 200,
                        "1000", "-", googlebot, 250) +
                logLine("198.51.100.7", "10/Oct/2026:10:04:00 +0000", "GET /.env HTTP/1.1", 404,
                        "10", "-", firefox, 150) +
                logLine("66.249.66.1", "10/Oct/2026:10:05:00 +0000", "GET /.env HTTP/1.1", 404,
                        "10", "-", googlebot, 160) +
                logLine("198.51.100.8", "10/Oct/2026:10:06:00 +0000", "GET /x HTTP/1.1", 500, "0",
                        "-", "-", 100) +
                "203.0.113.3 - - [10/Oct/2026:10:07:00 +0000] garbage\n"
                "not a log line\n" +
                logLine("203.0.113.1", "09/Oct/2026:10:00:00 +0000", "GET /outside-window HTTP/1.1",
                        200, "700", "-", firefox, 123));
        // 12:00 at +0200 is 10:00 UTC, so this line belongs to the same hour as most of the shop's
        // lines; taken without its zone it would land in hour 12.
        put(logs1 + "blog.example.access.log",
            logLine("203.0.113.1", "10/Oct/2026:12:00:00 +0200", "GET /blog HTTP/1.1", 301, "0",
                    "-", firefox, 100) +
                logLine("192.0.2.50", "10/Oct/2026:11:30:00 +0000", "POST /wp-login.php HTTP/1.1",
                        200, "2000", "-", "python-requests/2.31", 500));
        // Another customer's logs, which web1 links to in every way it can.
        const std::string other =
            logLine("10.9.9.9", "10/Oct/2026:10:00:00 +0000", "GET /secret HTTP/1.1", 200, "999999",
                    "-", firefox, 999999);
        // The 999999 bytes would stand out in each total if a single line of this customer were
        // counted for web1.
        put("/var/log/tamrel-sites/web2/shop2.access.log", other);
        put("/var/log/tamrel-sites/web2/other.log", other);
        // Each name ends in .access.log like a real one, so the kind of file has to decide. A
        // plain open of the FIFO would wait for a writer, and /dev/urandom never ends. The hard
        // link is a regular file, told from an ordinary log by its link count.
        shell("cd " + logs1 +
              " && ln -s /var/log/tamrel-sites/web2/shop2.access.log evil.example.access.log"
              " && mkfifo fifo.example.access.log"
              " && ln -s /dev/urandom rand.example.access.log"
              " && ln /var/log/tamrel-sites/web2/other.log hard.example.access.log"
              " && mkdir -p /var/www/customers/web5"
              " && ln -s /var/log/tamrel-sites/web2 /var/log/tamrel-sites/web5");

        // Plain combined lines, "-" bytes, and a file with a line over 1 MiB.
        put("/var/log/tamrel-sites/web4/a.example.access.log",
            "1.2.3.4 - - [10/Oct/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 300 \"-\" \"x\"\n"
            "1.2.3.4 - - [10/Oct/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 304 - \"-\" \"x\" 40\n");
        // The long line has 1048577 characters, one more than 1 MiB, and stands between two good
        // lines. That way the traffic test can tell a file left out whole from one read up to the
        // long line.
        put("/var/log/tamrel-sites/web4/b.example.access.log",
            logLine("1.2.3.4", "10/Oct/2026:10:00:00 +0000", "GET / HTTP/1.1", 200, "5", "-", "x",
                    5) +
                std::string((1 << 20) + 1, 'x') + "\n" +
                logLine("1.2.3.4", "10/Oct/2026:10:00:00 +0000", "GET / HTTP/1.1", 200, "5", "-",
                        "x", 5));
        startAgent();
    }

    // A function that returns a value can't use ASSERT, so a wrong status is recorded and the test
    // goes on with whatever data came back.
    static Json statsData(const Json& body) {
        HttpResponse r = client->post("/api/v1/stats/data", body);
        EXPECT_EQ(r.status, 200) << r.body;
        Json answer = r.json();
        EXPECT_EQ(answer["error"], nullptr) << r.body;
        EXPECT_EQ(answer["message"], "OK") << r.body;
        return answer["data"];
    }
};

// Callers compare the whole object, so a missing or additional field fails as well as a wrong
// number.
Json summary(std::int64_t visitors, std::int64_t hits, std::int64_t valid, std::int64_t failed,
             std::int64_t notFound, std::int64_t bytes, std::int64_t botHits,
             std::int64_t botVisitors) {
    Json s = Json::object();
    s["unique_visitors"] = visitors;
    s["total_hits"] = hits;
    s["valid_requests"] = valid;
    s["failed_requests"] = failed;
    s["not_found"] = notFound;
    s["bandwidth_bytes"] = bytes;
    s["bot_hits"] = botHits;
    s["bot_visitors"] = botVisitors;
    return s;
}

// The order of the rows is kept, so that ElementsAre on the result also checks the ranking.
std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(row["name"]);
    return out;
}

// The lists that depend on goaccess. Without it, or without lines to count, each is an empty array
// and not null; series and bots are missing here because the agent counts them itself.
const char* const goaccessLists[] = {"top_pages",         "not_found",    "referrers", "browsers",
                                     "operating_systems", "status_codes", "countries"};

TEST_F(AccessLogReportsTest, StatisticsOfAllSites) {
    // No domain is given, so the shop and blog logs are counted together, over exactly one day.
    Json data = statsData({{"username", "web1"}, {"since", oct10}, {"until", oct10 + 86400}});
    EXPECT_EQ(data["since"], oct10);
    EXPECT_EQ(data["until"], oct10 + 86400);
    EXPECT_EQ(data["bucket"], "hour");
    // The line of 9 October lies outside the window; the line without a request is a hit with no
    // status and, without a user agent, a bot. Nothing of web2's logs counts.
    EXPECT_EQ(data["summary"], summary(7, 10, 5, 4, 3, 4570, 6, 5)) << data["summary"].dump();

    // Both ends of the window get a point: 86400 / 3600 + 1 = 25, with hours that had no hits
    // filled in as zero.
    const Json& series = data["series"];
    ASSERT_EQ(series.size(), 25u);
    for (size_t i = 0; i < series.size(); ++i) {
        // Hour 10 holds the shop's seven complete lines of that day, its line without a request
        // and the blog line written as 12:00 +0200. Hour 11 holds the login request.
        std::int64_t hits = i == 10 ? 9 : i == 11 ? 1 : 0;
        EXPECT_EQ(series[i]["t"], oct10 + 3600 * static_cast<std::int64_t>(i));
        EXPECT_EQ(series[i]["hits"], hits) << i;
    }
    // The nine hits of this hour come from six addresses, and their bytes are 1000 + 500 + 50 +
    // 1000 + 10 + 10 = 2570.
    EXPECT_EQ(series[10]["visitors"], 6);
    EXPECT_EQ(series[10]["bytes"], 2570);

    // Bots by hits; a known bot asking for /.env keeps its name.
    const Json& bots = data["bots"];
    // The bots' hits are 2, 2, 1 and 1. The order among equals isn't fixed, so the names are
    // compared in any order.
    ASSERT_EQ(bots.size(), 4u) << bots.dump();
    EXPECT_THAT(names(bots), UnorderedElementsAre("Googlebot", "Empty User-Agent",
                                                  "Vulnerability scan", "Python script"));
    for (const Json& bot : bots) {
        if (bot["name"] == "Googlebot") {
            // One address asked for /index.php and /.env, 1000 + 10 bytes. The second request
            // counts here and not under "Vulnerability scan".
            EXPECT_EQ(bot,
                      Json({{"name", "Googlebot"}, {"hits", 2}, {"visitors", 1}, {"bytes", 1010}}));
        }
        // The two visitors are the client that sent "-" as its user agent and the one whose line
        // breaks off after the time.
        if (bot["name"] == "Empty User-Agent") {
            EXPECT_EQ(bot["visitors"], 2);
        }
    }
    // Whichever of the two comes first, the bots with two hits stand before those with one.
    EXPECT_EQ(bots[0]["hits"], 2);
    EXPECT_EQ(bots[1]["hits"], 2);

    // The top lists come from goaccess over the lines of the window only.
    ASSERT_FALSE(data["top_pages"].empty()) << data.dump();
    // One of the two hits is Googlebot's, so goaccess's lists include bots.
    EXPECT_EQ(data["top_pages"][0]["name"], "/index.php");
    EXPECT_EQ(data["top_pages"][0]["hits"], 2);
    EXPECT_THAT(names(data["top_pages"]), ::testing::Not(::testing::Contains("/outside-window")));
    // /.env was asked for twice and /missing once, which fixes this order.
    EXPECT_THAT(names(data["not_found"]), ElementsAre("/.env", "/missing"));
    // The lines with "-" as referrer add no entry of their own.
    EXPECT_THAT(names(data["referrers"]), ElementsAre("ref.example"));
    EXPECT_THAT(names(data["browsers"]), ::testing::Contains("Firefox"));
    EXPECT_THAT(names(data["status_codes"]), ::testing::Contains("4xx Client Errors"));
    // goaccess needs a GeoIP database to name countries, so only the type is checked.
    EXPECT_TRUE(data["countries"].is_array());

    // Without a lower bound the window starts at the earliest line, that of 9 October.
    data = statsData({{"username", "web1"}, {"until", oct10 + 86400}});
    // The earliest line is of 10:00 on 9 October, 14 hours or 50400 seconds before oct10. It adds
    // the eleventh hit; the text that is no log line still counts for nothing.
    EXPECT_EQ(data["since"], oct10 - 50400);
    EXPECT_EQ(data["summary"]["total_hits"], 11);
}

TEST_F(AccessLogReportsTest, BucketWidthsFollowTheWindow) {
    const std::int64_t ten = oct10 + 36000;
    struct Case {
        std::int64_t since, until;
        const char* bucket;
        size_t points;
        int hits;
    };
    // Three hours are the longest window in 5-minute steps: 10800 / 300 + 1 = 37 points. One
    // second more gives hours, 10 to 13. The last window holds 15 points, which fits 30-day
    // buckets counted from the epoch (677 to 691), where calendar months would give 14. It also
    // takes in the line of 9 October, hence nine hits.
    const Case cases[] = {
        {ten, ten + 10800, "5min", 37, 8},
        {ten, ten + 10801, "hour", 4, 8},
        {oct10 - 401 * 86400, oct10 + 86400, "month", 15, 9},
    };
    for (const Case& c : cases) {
        // Only the shop's log is asked for; the blog's two lines would otherwise raise the hits.
        Json data = statsData({{"username", "web1"},
                               {"domain", "shop.example"},
                               {"since", c.since},
                               {"until", c.until}});
        EXPECT_EQ(data["bucket"], c.bucket) << c.since << ".." << c.until;
        EXPECT_EQ(data["series"].size(), c.points) << c.bucket;
        EXPECT_EQ(data["summary"]["total_hits"], c.hits) << c.bucket;
    }
}

TEST_F(AccessLogReportsTest, DomainsAndMissingLogs) {
    HttpResponse r = client->get("/api/v1/stats/web1/domains");
    ASSERT_EQ(r.status, 200);
    // The names are sorted, and the linked and special logs aren't offered as domains. The
    // comparison is on the raw text, so the order of the keys counts too.
    EXPECT_EQ(r.body, R"({"data":["blog.example","shop.example"],"error":null,"message":"OK"})");
    // A logs directory that is a link is no logs directory.
    for (const char* user : {"web5", "nobody1"}) {
        r = client->get(std::string("/api/v1/stats/") + user + "/domains");
        EXPECT_EQ(r.body, R"({"data":[],"error":null,"message":"OK"})") << user;
        // The same customer gets an empty list of domains with 200, but 404 when asking for
        // statistics. web5 must look just like a customer without any logs, though its link leads
        // to web2's.
        r = client->post("/api/v1/stats/data", {{"username", user}});
        EXPECT_EQ(r.status, 404) << user;
        EXPECT_EQ(
            r.body,
            R"({"data":null,"error":"no access logs","message":"Keine Access-Logs gefunden"})");
    }

    // A site without a log, and logs replaced by a link to another customer's log, a FIFO, a
    // device or a hard link: 200 with nothing counted, at once.
    for (const char* domain :
         {"nosuch.example", "evil.example", "fifo.example", "rand.example", "hard.example"}) {
        // Without a lower bound and without a line to take it from, the window starts at 0 and the
        // bucket falls to "day".
        Json data = statsData({{"username", "web1"}, {"domain", domain}});
        EXPECT_EQ(data["since"], 0) << domain;
        EXPECT_EQ(data["bucket"], "day") << domain;
        EXPECT_EQ(data["summary"], summary(0, 0, 0, 0, 0, 0, 0, 0)) << domain;
        EXPECT_EQ(data["series"], Json::array()) << domain;
        EXPECT_EQ(data["bots"], Json::array()) << domain;
        for (const char* list : goaccessLists) EXPECT_EQ(data[list], Json::array()) << list;
    }
}

TEST_F(AccessLogReportsTest, RefusedBeforeAnyFileIsRead) {
    const std::string badUser =
        R"({"data":null,"error":"invalid username","message":"Benutzername ist ungültig"})";
    // These names are sent in the body only, because a slash in the URL would make it a different
    // route.
    for (const char* user : {"a/b", "../web2"}) {
        HttpResponse r = client->post("/api/v1/stats/data", {{"username", user}});
        EXPECT_EQ(r.status, 400) << user;
        EXPECT_EQ(r.body, badUser) << user;
    }
    // Wildcards, capitals and a leading dash are refused alike on all three routes, with the same
    // text.
    for (const char* user : {"web*", "Web1", "web[1]", "-web"}) {
        HttpResponse r = client->get(std::string("/api/v1/stats/") + user + "/domains");
        EXPECT_EQ(r.status, 400) << user;
        EXPECT_EQ(r.body, badUser) << user;
        r = client->get(std::string("/api/v1/traffic/") + user);
        EXPECT_EQ(r.status, 400) << user;
        EXPECT_EQ(r.body, badUser) << user;
        r = client->post("/api/v1/stats/data", {{"username", user}});
        EXPECT_EQ(r.status, 400) << user;
        EXPECT_EQ(r.body, badUser) << user;
    }
    // A domain may carry neither a path, a blank, a wildcard nor an underscore.
    for (const char* domain : {"../web2/logs/shop2", "a b", "*.example", "x_y.example"}) {
        HttpResponse r =
            client->post("/api/v1/stats/data", {{"username", "web1"}, {"domain", domain}});
        EXPECT_EQ(r.status, 400) << domain;
        EXPECT_EQ(r.body,
                  R"({"data":null,"error":"invalid domain","message":"Domain ist ungültig"})");
    }
    // A missing user name and a value of the wrong type are errors of the body, with another
    // message than a malformed name.
    HttpResponse r = client->post("/api/v1/stats/data", {{"domain", "shop.example"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Invalid request body");
    EXPECT_TRUE(r.json()["error"].is_string());
    r = client->post("/api/v1/stats/data", {{"username", "web1"}, {"since", "yesterday"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Invalid request body");
}

TEST_F(AccessLogReportsTest, WithoutGoaccessSummarySeriesAndBotsRemain) {
    // The answer with goaccess is fetched first, as the measure for the fields that must not
    // change.
    Json with = statsData({{"username", "web1"}, {"since", oct10}, {"until", oct10 + 86400}});
    // goaccess is no longer a program on the search path.
    shell("mount --bind /dev/null /usr/bin/goaccess");
    Json without = statsData({{"username", "web1"}, {"since", oct10}, {"until", oct10 + 86400}});
    // The mount has to go before anything is checked, since the later tests share this host.
    // statsData only records failures, so no early return can skip this line.
    shell("umount /usr/bin/goaccess");
    for (const char* list : goaccessLists) EXPECT_EQ(without[list], Json::array()) << list;
    // These fields are counted by the agent and must be equal with and without goaccess. The bots
    // are compared by name below, as the order among equal hits may differ.
    for (const char* kept : {"since", "until", "bucket", "summary", "series"}) {
        EXPECT_EQ(without[kept], with[kept]) << kept;
    }
    EXPECT_THAT(names(without["bots"]),
                UnorderedElementsAre("Googlebot", "Empty User-Agent", "Vulnerability scan",
                                     "Python script"));
    // The failure shows in the agent's log only; the client still gets 200 and "OK".
    EXPECT_TRUE(agent->waitForLog("goaccess json run failed — serving summary/series only"));
    // Neither temporary file is left behind.
    EXPECT_EQ(runShell("ls /tmp | grep -cE '^tamrel-(ga|stats)-'").output, "0\n");
}

TEST_F(AccessLogReportsTest, TrafficTotals) {
    // Here the line of 9 October counts and the one without a request doesn't: 4570 + 700 = 5270
    // bytes out, and ten requests.
    HttpResponse r = client->get("/api/v1/traffic/web1");
    ASSERT_EQ(r.status, 200) << r.body;
    // Every line with a request and its bytes, whatever its time; nothing of web2's logs.
    EXPECT_EQ(r.body, R"({"data":{"inbound_bytes":2283,"outbound_bytes":5270,"requests":10},)"
                      R"("error":null,"message":"OK"})");

    // The plain combined format receives nothing, "-" sends nothing, and the file with a line
    // over 1 MiB is left out whole.
    r = client->get("/api/v1/traffic/web4");
    // Inbound is 0 + 40 and outbound 300 + 0. The two good lines around the long one would have
    // added 5 bytes each way apiece.
    EXPECT_EQ(r.body, R"({"data":{"inbound_bytes":40,"outbound_bytes":300,"requests":2},)"
                      R"("error":null,"message":"OK"})");
    // The message alone doesn't tell which log is meant, so the file is matched too. value() with
    // a default keeps entries lacking either field from throwing.
    auto warned = agent->waitForLog([](const Json& e) {
        return e.value("msg", "") == "failed to parse access log" &&
               e.value("file", "") == "/var/log/tamrel-sites/web4/b.example.access.log";
    });
    ASSERT_TRUE(warned);
    EXPECT_EQ((*warned)["error"],
              "scan /var/log/tamrel-sites/web4/b.example.access.log: line too long");

    // Unlike the statistics route, this one answers a customer without logs with zeros and 200.
    for (const char* user : {"web5", "nobody1"}) {
        r = client->get(std::string("/api/v1/traffic/") + user);
        EXPECT_EQ(r.body, R"({"data":{"inbound_bytes":0,"outbound_bytes":0,"requests":0},)"
                          R"("error":null,"message":"OK"})")
            << user;
    }
}

}  // namespace
}  // namespace tamrel::test
