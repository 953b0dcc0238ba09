// GET /api/v1/sites/:username/export and POST …/import through the running agent: a home moves
// to another customer whole and serves again, bad archives and links are refused, a stopped
// export breaks the client's reading, and a customer swapping a directory for a link while the
// routes run never gets a file outside the home written or exported.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"
#include "support/tar_gz.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every entry below `home` by its path relative to the home, logs directories left out, with
// its type, mode and content (owners are compared apart).
std::map<std::string, std::string> treeOf(const std::string& home) {
    std::map<std::string, std::string> tree;
    for (const auto& [path, state] : hostState({home})) {
        // The home's own path gives an empty name and is skipped below, so its mode is not part of
        // the tree and has to be checked apart. For a home /var/www/customers/bob the path
        // /var/www/customers/bob/.config becomes ".config"; the added one drops the slash.
        std::string rel = path.size() > home.size() ? path.substr(home.size() + 1) : "";
        // The first two tests drop the home's own logs directory, the last one nested directories
        // such as public_html/logs. It searches the whole relative path, so a file like
        // sub/logs.txt is dropped too and must not be relied on in a comparison.
        if (rel.empty() || rel == "logs" || rel.starts_with("logs/") ||
            rel.find("/logs") != std::string::npos) {
            continue;
        }
        // Keys without the home let the trees of two customers be compared with ==.
        tree[rel] = state;
    }
    return tree;
}

// 8 MiB, or 8388608 bytes. The agent's environment and the expected error text of the bomb test
// both use this constant, so they change together. Test archives have to stay below it, unless the
// refusal is what they are after.
constexpr std::size_t importBound = 8 << 20;

// One agent and three sites serve the whole suite. This fixture does not restore the homes itself,
// so a test that plants something which would disturb a later export or import has to remove it
// again.
class SiteTransfer : public AgentSuite {
  protected:
    // The web server and PHP are started before the agent, and the agent before the client, whose
    // address and token are read from it. A site that cannot be created ends the setup with the
    // answer's body as the message.
    static void SetUpTestSuite() {
        setUpWebGlobals();
        shell("systemctl start nginx && systemctl start php8.2-fpm");
        // A small bound on what an import may unpack, so that a bomb shows it cheaply.
        startAgent({.env = {{"SITE_IMPORT_MAX_BYTES", std::to_string(importBound)}}});
        HttpClient creator(agent->baseUrl(), agent->token(), std::chrono::seconds(120));
        for (const char* user : {"alice", "bob", "dora"}) {
            HttpResponse r =
                creator.post("/api/v1/sites", siteBody(user, std::string(user) + ".test"));
            ASSERT_EQ(r.status, 201) << r.body;
        }
    }

    // Callers have to look at error as well as status: an answer that breaks off half-way is
    // reported in error, after the status line has already arrived.
    static HttpResponse exportHome(const std::string& user) {
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        return c.get("/api/v1/sites/" + user + "/export");
    }

    // The field name is a parameter so that a test can send a proper upload under a name the route
    // does not look for.
    static HttpResponse importArchive(const std::string& user, const std::string& archive,
                                      const std::string& field = "file") {
        // The multipart body is put together by hand. The boundary in the content type appears
        // here with two leading dashes, and with two more behind it at the end. The line break
        // before the closing boundary belongs to the boundary, not to the archive, so the
        // archive's bytes arrive unchanged.
        std::string body =
            "--b0und\r\nContent-Disposition: form-data; name=\"" + field +
            "\"; filename=\"site.tar.gz\"\r\nContent-Type: application/gzip\r\n\r\n" + archive +
            "\r\n--b0und--\r\n";
        HttpClient c(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        return c.send({.method = "POST",
                       .path = "/api/v1/sites/" + user + "/import",
                       .body = body,
                       .contentType = "multipart/form-data; boundary=b0und"});
    }
};

TEST_F(SiteTransfer, AnExportedHomeImportsIntoAnotherCustomerAndServes) {
    const std::string alice = "/var/www/customers/alice";
    // whoami.php prints the account PHP runs as, so the same file must answer "bob" once it is
    // served from bob's home. app.ini gets mode 600 to show that a narrow mode survives the move.
    // Log files are laid both in the home's logs and in a nested logs directory, as both must stay
    // out of the archive. The -h makes chown change the link and not its target.
    shell("cd " + alice +
          " && mkdir -p public_html/sub .config public_html/logs && "
          "echo 'moved site' >public_html/sub/page.html && "
          "printf '%s' '<?php echo posix_getpwuid(posix_geteuid())[\"name\"];' "
          ">public_html/whoami.php && "
          "echo secret >.config/app.ini && chmod 600 .config/app.ini && "
          "echo 'kept out' >public_html/logs/x.log && echo 'kept out' >logs/extra.log && "
          "ln -s public_html current && chown -R alice:alice public_html .config && "
          "chown -h alice:alice current");

    HttpResponse r = exportHome("alice");
    ASSERT_EQ(r.status, 200) << r.error;
    // The status came before the body, so 200 alone does not show that the archive arrived whole.
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.header("content-type"), "application/gzip");
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=alice.tar.gz");
    ASSERT_TRUE(fs::writeFileAtomic("/tmp/alice.tar.gz", r.body, 0600));
    // The system's tar reads the archive, independent of the agent's own code. The verbose listing
    // shows owners and link targets, the plain one gives bare names that can be matched up to the
    // line end.
    CommandResult listing = runShell("tar -tzvf /tmp/alice.tar.gz");
    ASSERT_EQ(listing.status, 0) << listing.output;
    CommandResult names = runShell("tar -tzf /tmp/alice.tar.gz");
    // With the line end this matches just the directory's own entry, not the files below it.
    EXPECT_THAT(names.output, HasSubstr("public_html/\n"));
    EXPECT_THAT(names.output, HasSubstr("public_html/sub/page.html\n"));
    EXPECT_THAT(names.output, Not(HasSubstr("logs")));
    EXPECT_THAT(names.output, Not(HasSubstr("./")));
    EXPECT_THAT(listing.output, HasSubstr("current -> public_html"));
    EXPECT_THAT(listing.output, HasSubstr("alice/alice"));

    // The archive is r's own old body. importArchive has copied it into its request before the new
    // answer is assigned to r.
    r = importArchive("bob", r.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Import abgeschlossen");
    EXPECT_GE(r.json()["data"]["files"].get<int>(), 4);

    // The same tree, the link excepted (links are not imported).
    auto want = treeOf(alice);
    // Everything else must match in type, mode and content, including mode 600 on app.ini.
    want.erase("current");
    EXPECT_EQ(treeOf("/var/www/customers/bob"), want);
    // treeOf leaves logs out, so the comparison above could not tell whether a nested logs
    // directory was unpacked.
    EXPECT_FALSE(exists("/var/www/customers/bob/public_html/logs"));
    // Owners and the home itself are not part of treeOf. Mode 0710 lets the group www-data pass
    // through the home without listing it and shuts out other accounts.
    EXPECT_EQ(ownerAndGroup("/var/www/customers/bob"), "bob:www-data");
    EXPECT_EQ(modeOf("/var/www/customers/bob"), 0710u);
    EXPECT_EQ(ownerAndGroup("/var/www/customers/bob/.config/app.ini"), "bob:www-data");
    EXPECT_EQ(ownerAndGroup("/var/log/tamrel-sites/bob"), "root:bob");

    waitForSite("bob.test");
    EXPECT_EQ(page("bob.test", "/sub/page.html"), "moved site\n");
    EXPECT_EQ(page("bob.test", "/whoami.php"), "bob");
}

TEST_F(SiteTransfer, ImportRefusesBadArchivesAndLinksAndMasksModes) {
    const std::string dora = "/var/www/customers/dora";
    // The link lies in dora's home but leads out of it. The case "through a link" writes by way of
    // it, and the canary shows whether that reached the target.
    shell(
        "mkdir -p /srv/outside && echo canary >/srv/outside/index.php && "
        "ln -s /srv/outside " +
        dora + "/escape && chown -h dora:dora " + dora + "/escape");
    struct Case {
        std::string name;
        std::string archive;
        int status;
        std::string error;
        std::string message;
    };
    const std::string traversal = "Ungültiger Pfad im Archiv";
    // In a/../../x the first pair of dots cancels a and the second leaves the home, so the path as
    // a whole has to be resolved. "..cache" is refused as well, although it would stay inside the
    // home.
    const Case cases[] = {
        {"../x", tarGz({tarFile("../x", "x")}), 400, "path traversal in archive", traversal},
        {"absolute", tarGz({tarFile("/etc/passwd", "x")}), 400, "path traversal in archive",
         traversal},
        {"a/../../x", tarGz({tarFile("a/../../x", "x")}), 400, "path traversal in archive",
         traversal},
        {"..cache", tarGz({tarFile("..cache", "x")}), 400, "path traversal in archive", traversal},
        {"through a link", tarGz({tarFile("escape/index.php", "x")}), 400,
         "path traversal in archive", traversal},
        {"plain tar", "not gzip at all", 400, "gzip: invalid header",
         "Datei ist kein gültiges gzip-Archiv"},
    };
    // These are the places the entries would land: /etc/passwd for the absolute one, /srv/outside
    // through the link, and /var/www/customers/x for both ../x and a/../../x, counted from dora's
    // home.
    auto before = hostState({"/etc/passwd", "/srv/outside", "/var/www/customers/x"});
    for (const Case& c : cases) {
        HttpResponse r = importArchive("dora", c.archive);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.name;
        EXPECT_EQ(r.json()["message"], c.message) << c.name;
    }
    EXPECT_TRUE(
        changedPaths(before, hostState({"/etc/passwd", "/srv/outside", "/var/www/customers/x"}))
            .empty());
    EXPECT_FALSE(exists(dora + "/..cache"));

    // The archive has no entries, so the wrong field name is what gets the request refused.
    HttpResponse r = importArchive("dora", tarGz({}), "upload");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Kein Datei-Upload gefunden (Feld: file)");

    // Modes are masked, existing files keep theirs, and what an import that stops half-way
    // wrote still belongs to the customer.
    shell("echo old >" + dora + "/public_html/keep.txt && chmod 640 " + dora +
          "/public_html/keep.txt && chown dora " + dora + "/public_html/keep.txt");
    r = importArchive("dora", tarGz({tarFile("public_html/run.sh", "#!/bin/sh\n", 04755),
                                     tarFile("public_html/keep.txt", "new\n", 0777),
                                     tarFile("a/../public_html/clean.txt", "clean\n"),
                                     tarFile("../after", "x")}));
    // The last entry is the bad one. The three before it are already written when it is reached,
    // and the checks below look at what the stopped import left.
    EXPECT_EQ(r.status, 400) << r.body;
    // Of 04755 the setuid and execute bits are gone: an archive cannot bring in a program that
    // runs with its owner's rights.
    EXPECT_EQ(modeOf(dora + "/public_html/run.sh"), 0644u);
    EXPECT_EQ(fileText(dora + "/public_html/keep.txt"), "new\n");
    // The entry asked for 0777; the text was replaced, the mode 0640 set above was not.
    EXPECT_EQ(modeOf(dora + "/public_html/keep.txt"), 0640u);
    EXPECT_EQ(fileText(dora + "/public_html/clean.txt"), "clean\n");
    // a/../public_html/clean.txt is resolved before anything is created, so no directory a appears
    // on the way.
    EXPECT_FALSE(exists(dora + "/a"));
    EXPECT_EQ(ownerAndGroup(dora + "/public_html/run.sh"), "dora:www-data");
    EXPECT_EQ(modeOf(dora), 0710u);
}

// A few kilobytes of gzip that unpack to far more than the bound: refused before anything is
// written, a single huge file as much as many files that fit one by one.
TEST_F(SiteTransfer, AnArchiveBombIsRefusedAndLeavesNothingBehind) {
    const std::string dora = "/var/www/customers/dora";
    // 64 MiB is far over the bound in one file. Each half is 5 MiB and fits under 8 MiB alone, but
    // two make 10 MiB, which shows that the sizes are added up over the archive.
    const std::string zeros(64 << 20, '\0');
    const std::string half(5 << 20, '\0');
    struct Case {
        const char* name;
        std::string archive;
    };
    const Case cases[] = {
        {"one huge file", tarGz({tarFile("public_html/zeros.bin", zeros)})},
        {"files that fit alone",
         tarGz({tarFile("public_html/one.bin", half), tarFile("public_html/two.bin", half)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The upload itself must be small, so that the refusal can come from the unpacked size and
        // not from the size of the request.
        ASSERT_LT(c.archive.size(), 256u << 10);
        auto before = treeOf(dora);
        HttpResponse r = importArchive("dora", c.archive);
        EXPECT_EQ(r.status, 413) << r.body;
        EXPECT_EQ(r.json()["error"], "archive too large: its files hold more than " +
                                         std::to_string(importBound) + " bytes");
        // one.bin fits alone and would be found here if files were written to the home while the
        // sizes were still being counted.
        EXPECT_EQ(treeOf(dora), before);
    }
}

// What an import writes is the customer's from the start: a file the customer cannot change
// is not written.
TEST_F(SiteTransfer, ImportWritesWithTheCustomersRights) {
    const std::string dora = "/var/www/customers/dora";
    // The file and its directory belong to root, so dora can neither write the file nor replace it
    // by a new one under the same name.
    shell("mkdir -p " + dora + "/public_html/locked && echo root >" + dora +
          "/public_html/locked/root.txt && chmod 644 " + dora + "/public_html/locked/root.txt");
    HttpResponse r = importArchive("dora", tarGz({tarFile("public_html/locked/root.txt", "x\n")}));
    EXPECT_EQ(r.status, 500) << r.body;
    // This error comes from the kernel, which would not refuse a write made as root.
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("Permission denied"));
    EXPECT_EQ(fileText(dora + "/public_html/locked/root.txt"), "root\n");
    // dora's home is shared with the other tests, and a directory she cannot write to must not
    // stay in it.
    shell("rm -rf " + dora + "/public_html/locked");
}

TEST_F(SiteTransfer, AnExportWhoseWalkStopsFailsTheClientsReading) {
    const std::string home = "/var/www/customers/alice";
    // Some bulk ahead of the socket, so that part of the archive has gone out when it stops.
    shell("head -c 3000000 /dev/urandom >" + home + "/aaa.bin");
    // The export stops at a socket. The random bytes hardly compress, so about 3 MB have to go
    // out; once the answer has begun its status can no longer change, and breaking it off is what
    // tells the client.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{.sun_family = AF_UNIX};
    // The path has 44 characters and fits into sun_path, which holds 108 bytes on Linux. A longer
    // home or name would have to be checked against that, as strcpy does not.
    std::strcpy(addr.sun_path, (home + "/public_html/zz.sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // The clean-up comes before the checks, since a failed ASSERT returns at once. Closing a bound
    // socket leaves its name in the directory, where it would stop later exports of alice.
    HttpResponse r = exportHome("alice");
    ::close(sock);
    ::unlink((home + "/public_html/zz.sock").c_str());
    ::unlink((home + "/aaa.bin").c_str());
    EXPECT_FALSE(r.error.empty()) << "the cut answer reached the client as whole";
    ASSERT_TRUE(fs::writeFileAtomic("/tmp/cut.tar.gz", r.body, 0600));
    // The archive must also be seen as incomplete by someone who saved it and ignored the broken
    // transfer.
    EXPECT_NE(runShell("tar -tzf /tmp/cut.tar.gz").status, 0);
    EXPECT_TRUE(agent->waitForLog("site export walk failed").has_value());
}

TEST_F(SiteTransfer, ALinkSwappedInWhileTheRoutesRunNeverLeadsOutOfTheHome) {
    const std::string bob = "/var/www/customers/bob";
    // The canary is readable for everyone, so file permissions do not hide it from an export that
    // follows the link. The directory real belongs to bob, whose own loop has to rename it.
    shell(
        "mkdir -p /srv/canary && echo CANARY-SECRET-0815 >/srv/canary/file.txt && "
        "chmod 755 /srv/canary && mkdir -p " +
        bob +
        "/public_html/real && "
        "echo real >" +
        bob + "/public_html/real/file.txt && chown -R bob:bob " + bob + "/public_html/real");
    // At a given moment real may be the directory, a link to the canary, or missing. The text is
    // put between single quotes below and must not contain any itself.
    const std::string race = "cd " + bob +
                             "/public_html && while [ ! -e /tmp/race.stop ]; do "
                             "mv real aside; ln -s /srv/canary real; rm real; mv aside real; done";
    // A stop file left from an earlier run would end the loop at once, so it is removed first. The
    // loop runs as bob, in the background, with its output cut off from the calling shell.
    shell("rm -f /tmp/race.stop && (runuser -u bob -- sh -c '" + race +
          "' >/dev/null 2>&1 & echo $! >/tmp/race.pid)");
    auto before = hostState({"/srv/canary"});
    std::string archive = tarGz({tarFile("public_html/real/file.txt", "written\n"),
                                 tarFile("public_html/real/new.txt", "new\n")});
    for (int i = 0; i < 25; ++i) {
        HttpResponse in = importArchive("bob", archive);
        // Both answers are right: 200 when the directory was in place, 400 when the link was met.
        // What counts is where the bytes went.
        EXPECT_THAT(in.status, ::testing::AnyOf(200, 400)) << in.body;
        HttpResponse out = exportHome("bob");
        ASSERT_TRUE(fs::writeFileAtomic("/tmp/race.tar.gz", out.body, 0600));
        // zcat prints what it can unpack even from an archive that was cut off, and tar stores
        // file contents as they are, so the marker can be searched for without unpacking the
        // entries.
        EXPECT_THAT(runShell("zcat /tmp/race.tar.gz 2>/dev/null").output,
                    Not(HasSubstr("CANARY-SECRET")))
            << "round " << i;
    }
    // kill -0 sends no signal, it just asks whether the process still exists. Waiting for its end
    // keeps the swapping from running on into the next test.
    shell(
        "touch /tmp/race.stop; while kill -0 $(cat /tmp/race.pid) 2>/dev/null; do sleep 0.1; "
        "done");
    EXPECT_TRUE(changedPaths(before, hostState({"/srv/canary"})).empty());
}

TEST_F(SiteTransfer, ForeignAccountsAreRefusedAndNothingIsWritten) {
    // Both directories exist, so the refusals cannot rest on a missing directory: root is a system
    // account, and for ghost no site was created.
    shell("mkdir -p /var/www/customers/root /var/www/customers/ghost");
    std::string archive = tarGz({tarFile("pwned.txt", "x")});
    struct Case {
        std::string user;
        int status;
    };
    // The answers tell the reasons apart: 403 for system accounts, 404 for a well-formed name
    // without a site, 400 for a name that is refused for its capital letter.
    for (const Case& c :
         {Case{"root", 403}, Case{"www-data", 403}, Case{"ghost", 404}, Case{"Alice", 400}}) {
        HttpResponse out = exportHome(c.user);
        EXPECT_EQ(out.status, c.status) << c.user << ": " << out.body;
        EXPECT_TRUE(out.json()["data"].is_null()) << c.user;
        HttpResponse in = importArchive(c.user, archive);
        EXPECT_EQ(in.status, c.status) << c.user << ": " << in.body;
    }
    EXPECT_EQ(exportHome("ghost").json()["error"], "site not found");
    EXPECT_EQ(importArchive("ghost", archive).json()["error"], "site not found — provision first");
    EXPECT_EQ(exportHome("Alice").json()["message"], "Ungültiger Benutzername");
    // /var/www is the home of www-data on Debian, so an import that trusted the account database
    // would write there.
    for (const char* place : {"/var/www/customers/root/pwned.txt",
                              "/var/www/customers/ghost/pwned.txt", "/var/www/pwned.txt"}) {
        EXPECT_FALSE(exists(place)) << place;
    }
}

}  // namespace
}  // namespace tamrel::test
