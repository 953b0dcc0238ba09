// The per-site log routes on real files in the customers' log directories: the filtered tail, the
// downloads (plain, compressed on the fly, rotated copies, ranges and conditional requests), the
// rotation list and the clean-ups, and log names a customer could have turned into links, FIFOs or
// second names, which no route follows, opens or truncates.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/gunzip_text.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

// Runs the log routes against files laid out once for the suite in web1's directory, before the
// agent starts. The tests share these files, so those that write use domain names of their own or
// another customer, web2. web9 plays the neighbour: links and hard links lead to its files, and
// their text is compared afterwards to show that nothing was emptied through them. Requests that
// must succeed in reading a tail go through one helper, while refusals call the client directly to
// see the status.
const std::string logs = "/var/log/tamrel-sites/web1/";
// One recognisable line for web9's files; finding it unchanged later proves that no clean-up
// reached them.
const std::string secret = "root:$y$secret-hash:19000:0:99999:7:::\n";

// Builds one line in the combined access log format, newline included. The number goes into the
// path, so each line can be told apart, and modulo 250 keeps the last part of the address valid:
// 251 gives 203.0.113.1.
std::string accessLine(int n, int status) {
    return fmt::format(
        "203.0.113.{} - - [10/Oct/2026:10:00:00 +0000] \"GET /page{} HTTP/1.1\" {} "
        "512 \"-\" \"Mozilla/5.0\"\n",
        n % 250, n, status);
}

class SiteLogs : public AgentSuite {
  protected:
    // The files come first and the agent last, so every test starts from the same complete
    // directory.
    static void SetUpTestSuite() {
        std::string many;
        // 2500 lines are more than the largest tail the route gives, 2000, so even that one has to
        // leave lines out. The number in each line shows where the tail begins.
        for (int i = 1; i <= 2500; ++i) many += fmt::format("line {}\n", i);
        put(logs + "many.example.access.log", many, 0640);
        // Three lines with 200, two with 4xx and one with 500: the filter tests count on this mix
        // and on this order.
        put(logs + "shop.example.access.log",
            accessLine(1, 200) + accessLine(2, 404) + accessLine(3, 200) + accessLine(4, 500) +
                accessLine(5, 403) + accessLine(6, 200),
            0640);
        put(logs + "shop.example.error.log",
            "2026/10/10 10:00:00 [error] 12#12: *1 open() failed, client: 203.0.113.1, "
            "request: \"GET /x HTTP/1.1\", host: \"shop.example\"\n"
            "2026/10/10 10:00:01 [warn] 12#12: upstream response buffered\n",
            0640);
        // Must exist before the commands below, since a hard link can only be made to an existing
        // file.
        put("/var/log/tamrel-sites/web9/other.log", secret, 0640);
        // The three names follow the live log pattern, so an ordinary domain parameter reaches
        // them: a symbolic link, a FIFO and a second name for web9's file.
        shell("cd " + logs +
              " && ln -s /etc/shadow link.example.access.log"
              " && mkfifo fifo.example.access.log"
              " && ln /var/log/tamrel-sites/web9/other.log hard.example.access.log"
              // a copy the customer replaced by a link: the download refuses it
              " && ln -s /etc/shadow shop.example.access.log.4");
        startAgent();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on a wrong
    // status the body is still parsed and the failure shows the query.
    static Json tail(const std::string& query) {
        HttpResponse r = client->get("/api/v1/logs/web1?" + query);
        EXPECT_EQ(r.status, 200) << query << ": " << r.body;
        return r.json();
    }
};

TEST_F(SiteLogs, TailKeepsTheLastLinesInFileOrderWithinTheBounds) {
    struct Case {
        std::string lines;
        size_t count;
    };
    // Values out of range or not a number fall back to 200 and are not clamped: 2001 gives 200
    // lines, not 2000. Both valid limits, 1 and 2000, are tested as well.
    for (const Case& c : {Case{"0", 200}, Case{"-5", 200}, Case{"2001", 200}, Case{"abc", 200},
                          Case{"", 200}, Case{"1", 1}, Case{"2000", 2000}}) {
        Json data = tail("domain=many.example&lines=" + c.lines)["data"];
        // Stops the test on a wrong count, because front and back below need a non-empty array.
        ASSERT_EQ(data["lines"].size(), c.count) << c.lines;
        EXPECT_EQ(data["lines"].back(), "line 2500") << c.lines;
        EXPECT_EQ(data["lines"].front(), fmt::format("line {}", 2501 - c.count)) << c.lines;
        // Counts the matches in the whole file, however few lines are returned.
        EXPECT_EQ(data["matched"], 2500) << c.lines;
        EXPECT_EQ(data["path"], logs + "many.example.access.log");
    }
}

TEST_F(SiteLogs, TailFiltersByTextAndStatusPrefix) {
    // Three 200 lines, of which the last two are listed; all three count as matched.
    Json answer = tail("domain=shop.example&status=200&lines=2");
    EXPECT_EQ(answer["message"], "OK");
    EXPECT_EQ(answer["data"]["lines"],
              Json({accessLine(3, 200).substr(0, accessLine(3, 200).size() - 1),
                    accessLine(6, 200).substr(0, accessLine(6, 200).size() - 1)}));
    EXPECT_EQ(answer["data"]["matched"], 3);
    // The prefix 4 takes in 404 and 403 but not 500; a complete code, as in the next check, is
    // just a longer prefix.
    EXPECT_EQ(tail("domain=shop.example&status=4")["data"]["matched"], 2);
    EXPECT_EQ(tail("domain=shop.example&status=404")["data"]["matched"], 1);
    // The text filter ignores case; with the status filter a line must pass both.
    EXPECT_EQ(tail("domain=shop.example&filter=GET%20/PAGE5")["data"]["matched"], 1);
    EXPECT_EQ(tail("domain=shop.example&filter=page5&status=200")["data"]["matched"], 0);
    // An error log's request line is followed by no status code: nothing passes a status filter.
    EXPECT_EQ(tail("domain=shop.example&type=error")["data"]["matched"], 2);
    EXPECT_EQ(tail("domain=shop.example&type=error&status=4")["data"]["matched"], 0);

    // A log that does not exist is no error: the answer is 200 with an empty list, the path that
    // was looked up and a message saying so.
    Json missing = tail("domain=none.example");
    EXPECT_EQ(missing, Json({{"data",
                              {{"lines", Json::array()},
                               {"path", logs + "none.example.access.log"},
                               {"matched", 0}}},
                             {"error", nullptr},
                             {"message", "Log-Datei nicht vorhanden"}}));
}

// The three routes must share the same parameter checks, so each bad request is sent to all of
// them. The username fails for its capital letter. An empty type is refused, although leaving the
// type out is accepted elsewhere in these tests.
TEST_F(SiteLogs, GetRoutesRefuseBadParameters) {
    struct Case {
        std::string path;
        std::string error;
    };
    for (const std::string& route : {"", "/download", "/rotation"}) {
        for (const Case& c :
             {Case{"/api/v1/logs/Web1" + route + "?domain=shop.example", "invalid_username"},
              Case{"/api/v1/logs/web1" + route, "invalid_domain"},
              Case{"/api/v1/logs/web1" + route + "?domain=a/../b", "invalid_domain"},
              Case{"/api/v1/logs/web1" + route + "?domain=shop.example&type=", "invalid_type"},
              Case{"/api/v1/logs/web1" + route + "?domain=shop.example&type=php",
                   "invalid_type"}}) {
            HttpResponse r = client->get(c.path);
            EXPECT_EQ(r.status, 400) << c.path;
            EXPECT_EQ(r.json()["error"], c.error) << c.path;
            EXPECT_EQ(r.json()["data"], nullptr) << c.path;
        }
    }
}

TEST_F(SiteLogs, TailOfAHugeSparseFileReadsOnlyItsEnd) {
    // truncate gives the file its size without writing data, so it takes almost no disk space, yet
    // reading it from the start would mean 8 GB of zero bytes. The newline printed first ends that
    // run and makes the text a line of its own.
    shell("truncate -s 8G " + logs + "big.example.access.log && printf '\\nthe last line\\n' >> " +
          logs + "big.example.access.log");
    Json data = tail("domain=big.example&lines=5")["data"];
    ASSERT_FALSE(data["lines"].empty()) << data.dump();
    EXPECT_EQ(data["lines"].back(), "the last line");
    std::filesystem::remove(logs + "big.example.access.log");
}

TEST_F(SiteLogs, DownloadsSendPlainSmallFilesAndCompressLargeOnes) {
    // Exactly 1 MiB, the largest size this test expects to be sent uncompressed. file=0 names the
    // live log, the same file as when the parameter is left out.
    put(logs + "dl.example.access.log", std::string(1048576, 'a'), 0640);
    HttpResponse plain = client->get("/api/v1/logs/web1/download?domain=dl.example&file=0");
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body.size(), 1048576u);
    EXPECT_EQ(plain.header("content-type"), "application/octet-stream");
    EXPECT_EQ(plain.header("content-disposition"),
              "attachment; filename=\"dl.example.access.log\"");

    // One byte over 1 MiB, which is enough to switch the answer to gzip, with a new content type
    // and ".gz" added to the name.
    const std::string bigger = std::string(1048576, 'b') + "\n";
    put(logs + "dl.example.access.log", bigger, 0640);
    HttpResponse packed = client->get("/api/v1/logs/web1/download?domain=dl.example");
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("content-type"), "application/gzip");
    EXPECT_EQ(packed.header("content-disposition"),
              "attachment; filename=\"dl.example.access.log.gz\"");
    // The body is unpacked and compared in full; if it is not gzip, the failure shows a readable
    // text instead of an empty optional.
    EXPECT_EQ(gunzip(packed.body).value_or("not gzip"), bigger);

    // Number 3 exists only compressed: sent as it stands, under its own name.
    put(logs + "dl.example.access.log.3.gz", "\x1f\x8b pretend gzip", 0640);
    // The content only starts like gzip and cannot be unpacked, so getting it back unchanged
    // proves that the route neither decompresses nor recompresses a stored copy.
    HttpResponse copy = client->get("/api/v1/logs/web1/download?domain=dl.example&file=3");
    ASSERT_EQ(copy.status, 200);
    EXPECT_EQ(copy.body, "\x1f\x8b pretend gzip");
    EXPECT_EQ(copy.header("content-type"), "application/octet-stream");
    EXPECT_EQ(copy.header("content-disposition"),
              "attachment; filename=\"dl.example.access.log.3.gz\"");

    // Both ends of a byte range are inclusive, so 0-1 asks for two bytes.
    HttpRequest range{.path = "/api/v1/logs/web1/download?domain=dl.example&file=3",
                      .headers = {"Range: bytes=0-1"}};
    HttpResponse part = client->send(range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "\x1f\x8b");
    // Sends back the date the server gave for this unchanged file, so the answer has to be 304.
    HttpRequest conditional{.path = range.path,
                            .headers = {"If-Modified-Since: " + copy.header("last-modified")}};
    EXPECT_EQ(client->send(conditional).status, 304);

    // These are not accepted as numbers of a copy and give 400, while 7 below is a valid number
    // whose file is absent and gives 404.
    for (const std::string file : {"100", "abc", "-1"}) {
        HttpResponse r = client->get("/api/v1/logs/web1/download?domain=dl.example&file=" + file);
        EXPECT_EQ(r.status, 400) << file;
        EXPECT_EQ(r.json()["error"], "invalid_file") << file;
    }
    HttpResponse missing = client->get("/api/v1/logs/web1/download?domain=dl.example&file=7");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "file_not_found");
}

TEST_F(SiteLogs, RotationListsTheLiveLogAndItsNumberedCopies) {
    // Only the first three files belong in the list. The next two have a suffix that is not a
    // rotation number, and the last one is the other log type.
    put(logs + "rot.example.access.log", "live\n", 0640);
    put(logs + "rot.example.access.log.1", "one\n", 0640);
    put(logs + "rot.example.access.log.2.gz", "two", 0640);
    put(logs + "rot.example.access.log-old", "x", 0640);
    put(logs + "rot.example.access.log.bak", "x", 0640);
    put(logs + "rot.example.error.log", "x", 0640);
    // A fixed modification time in UTC lets the test compare the whole entry of copy 1 below, its
    // date included.
    shell("touch -d '2025-03-01 08:15:00 UTC' " + logs + "rot.example.access.log.1");

    HttpResponse r = client->get("/api/v1/logs/web1/rotation?domain=rot.example");
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    ASSERT_EQ(data.size(), 3u) << r.body;
    EXPECT_EQ(data[0]["file"], "rot.example.access.log");
    EXPECT_EQ(data[0]["index"], 0);
    EXPECT_EQ(data[1], Json({{"file", "rot.example.access.log.1"},
                             {"index", 1},
                             {"size", 4},
                             {"modified", "2025-03-01T08:15:00Z"}}));
    EXPECT_EQ(data[2]["file"], "rot.example.access.log.2.gz");
    EXPECT_EQ(data[2]["index"], 2);

    // With no file at all the data is null, not an empty array, and the request still succeeds.
    HttpResponse none = client->get("/api/v1/logs/web1/rotation?domain=nothing.example");
    EXPECT_EQ(none.json(), Json({{"data", nullptr}, {"error", nullptr}, {"message", "OK"}}));
}

TEST_F(SiteLogs, LinksFifosAndSecondNamesAreNeverFollowedOpenedOrTruncated) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a route that opened it
    // could hang here. The tail reports these names as unreadable with 500, whereas the download
    // treats them as not found.
    for (const std::string domain : {"link.example", "fifo.example", "hard.example"}) {
        HttpResponse t = client->get("/api/v1/logs/web1?domain=" + domain);
        EXPECT_EQ(t.status, 500) << domain << ": " << t.body;
        EXPECT_EQ(t.json()["message"], "Log-Datei konnte nicht gelesen werden");
        HttpResponse d = client->get("/api/v1/logs/web1/download?domain=" + domain);
        EXPECT_EQ(d.status, 404) << domain;
    }
    // Copy 4 is the link made in the suite's setup, so the check on file type must hold for
    // numbered copies too, not just for the live log.
    HttpResponse copy = client->get("/api/v1/logs/web1/download?domain=shop.example&file=4");
    EXPECT_EQ(copy.status, 404) << copy.body;
    EXPECT_EQ(copy.body.find("secret"), std::string::npos);

    // A link in place of a customer's log directory leads nowhere either.
    put("/var/log/tamrel-sites/web9/x.example.access.log", secret, 0640);
    // The log for x.example really exists behind this link, so a route that followed the directory
    // would find it and answer with its content.
    shell("ln -s /var/log/tamrel-sites/web9 /var/log/tamrel-sites/web5");
    EXPECT_EQ(client->get("/api/v1/logs/web5?domain=x.example").status, 500);
    EXPECT_EQ(client->get("/api/v1/logs/web5/download?domain=x.example").status, 404);
    EXPECT_EQ(client->get("/api/v1/logs/web5/rotation?domain=x.example").json()["data"], nullptr);
    // The clean-up reports success with nothing freed; the check after it shows that web9's file
    // kept its text.
    HttpResponse cleanup = client->post("/api/v1/system/cleanup-site-logs", {{"username", "web5"}});
    EXPECT_EQ(cleanup.json()["data"], Json({{"freed_kb", 0}, {"files", 0}}));
    EXPECT_EQ(fileText("/var/log/tamrel-sites/web9/x.example.access.log"), secret);
}

TEST_F(SiteLogs, CleanupsTruncateOnlyRegularLogFiles) {
    // A second customer, so the files above keep their content for the other tests.
    const std::string dir = "/var/log/tamrel-sites/web2/";
    put(dir + "a.example.access.log", std::string(1000, 'a'), 0640);
    put(dir + "a.example.error.log", std::string(500, 'e'), 0640);
    put(dir + ".hidden.log", "", 0640);
    put(dir + "a.example.access.log.1", std::string(4000, 'r'), 0640);
    put(dir + "php_errors.log", std::string(3000, 'p'), 0640);
    put("/var/log/tamrel-sites/web9/target.log", secret, 0640);
    // second.log is a regular file by type and differs only in its link count, so checking the
    // type alone would let the clean-up empty web9's file.
    shell("cd " + dir +
          " && ln -s /var/log/tamrel-sites/web9/target.log link.log && mkfifo pipe.log"
          " && ln /var/log/tamrel-sites/web9/target.log second.log");

    // The seven counted entries include the hidden file, the link, the FIFO and the second name,
    // though the last three are left untouched. The rotated copy ends in ".1" and is not counted.
    // The 4500 bytes freed are divided by 1024 and rounded down, which gives 4.
    HttpResponse r = client->post("/api/v1/system/cleanup-site-logs", {{"username", "web2"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // 1000 + 500 + 3000 bytes truncated; seven ".log" entries counted.
    EXPECT_EQ(r.json()["data"], Json({{"freed_kb", 4}, {"files", 7}}));
    EXPECT_EQ(fileText(dir + "a.example.access.log"), "");
    EXPECT_EQ(fileText(dir + "a.example.access.log.1").size(), 4000u);
    EXPECT_EQ(fileText("/var/log/tamrel-sites/web9/target.log"), secret);
    // The link and the FIFO must also survive as what they were, neither deleted nor replaced by
    // an empty file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "link.log"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "pipe.log"));

    // The clean-up above has emptied this file, so it is filled again: 2048 bytes make exactly 2
    // KB.
    put(dir + "php_errors.log", std::string(2048, 'p'), 0640);
    HttpResponse php = client->post("/api/v1/system/cleanup-php-error-log", {{"username", "web2"}});
    EXPECT_EQ(php.json(),
              Json({{"data", {{"freed_kb", 2}}}, {"error", nullptr}, {"message", "OK"}}));
    EXPECT_EQ(fileText(dir + "php_errors.log"), "");

    // The real file has to go first, because ln does not replace an existing name.
    std::filesystem::remove(dir + "php_errors.log");
    shell("ln -s /var/log/tamrel-sites/web9/target.log " + dir + "php_errors.log");
    // A link in place of the log and a customer without any log both count as nothing to do: zero
    // freed and no error.
    for (const std::string user : {"web2", "nobody-here"}) {
        HttpResponse none =
            client->post("/api/v1/system/cleanup-php-error-log", {{"username", user}});
        EXPECT_EQ(none.json()["data"], Json({{"freed_kb", 0}})) << user;
    }
    EXPECT_EQ(fileText("/var/log/tamrel-sites/web9/target.log"), secret);

    struct Case {
        Json body;
        std::string error;
    };
    // Both clean-up routes must refuse a body without a username, and a name that would climb out
    // of the log directory, with the same answers.
    for (const std::string route : {"cleanup-site-logs", "cleanup-php-error-log"}) {
        for (const Case& c : {Case{Json::object(), "invalid_body"},
                              Case{{{"username", "../web1"}}, "invalid_username"}}) {
            HttpResponse bad = client->post("/api/v1/system/" + route, c.body);
            EXPECT_EQ(bad.status, 400) << route;
            EXPECT_EQ(bad.json(),
                      Json({{"data", nullptr},
                            {"error", c.error},
                            {"message", c.error == "invalid_body" ? "Ungültige Anfrage"
                                                                  : "Ungültiger Benutzername"}}))
                << route;
        }
    }
}

}  // namespace
}  // namespace tamrel::test
