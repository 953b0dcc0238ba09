// FTP accounts through the API against a real ProFTPD: an account logs in, lists and uploads,
// and what it uploads belongs to the customer who owns its home; password change and delete;
// names matched on the whole first field; two creates of one name at once; the user file's
// mode and owner across rewrites; and homes that must never give an account someone else's ids
// or tree, each refused with the user file left byte for byte.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ftp/accounts/ftp_account_repair.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/ftp_server.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Sends account requests to a running agent and checks the answer, the text of ProFTPD's user file
// and, in some tests, real FTP transfers or the recorded systemctl calls. Customers, ProFTPD and
// the agent are started once for the suite, while the user file is emptied before each test. Files
// and links made in the customers' homes are not undone between tests. Each account is one
// colon-separated line holding name, password hash, uid, gid, a label, home and shell, and the
// checks rest on that layout.
constexpr const char* passwdFile = "/etc/proftpd/ftpd.passwd";

// The helpers return the raw response without checking it, so tests can use them for refused
// requests as well as successful ones.
class FtpAccountsTest : public AgentSuite {
  protected:
    // The customers come first because the tests need their system users and home directories in
    // place.
    static void SetUpTestSuite() {
        addFtpCustomer("alice");
        addFtpCustomer("bob");
        startProftpd();
        startAgent();
    }

    // Installing /dev/null over the path leaves an empty file with mode 0640, which also undoes
    // the mode and contents an earlier test gave it.
    void SetUp() override { shell("install -m 0640 /dev/null /etc/proftpd/ftpd.passwd"); }

    // The default password contains a blank, so logins with it also cover quoting and hashing of
    // such a password.
    static HttpResponse create(const std::string& user, const std::string& home,
                               const std::string& password = "s3cret pw") {
        return client->post("/api/v1/ftp/accounts",
                            {{"username", user}, {"password", password}, {"home_dir", home}});
    }
    static HttpResponse changePassword(const std::string& user, const std::string& password) {
        return client->put("/api/v1/ftp/accounts/" + user + "/password", {{"password", password}});
    }
    static HttpResponse remove(const std::string& user) {
        return client->del("/api/v1/ftp/accounts/" + user);
    }
    static gid_t gidOf(const std::string& user) {
        return static_cast<gid_t>(std::stoul(runShell("id -g " + user).output));
    }
    // The colon is part of the prefix, so "bob" does not count a "bobby:" line. The comparison
    // adds 0 or 1 for each line.
    static size_t linesOf(const std::string& user) {
        size_t count = 0;
        std::ifstream in(passwdFile);
        for (std::string line; std::getline(in, line);) count += line.starts_with(user + ":");
        return count;
    }
};

TEST_F(FtpAccountsTest, AnAccountUploadsAsTheHomesOwnerAndLivesThroughItsRoutes) {
    // The doubled and trailing slashes are deliberate: the answer and the user file must carry the
    // path exactly as it was sent.
    const std::string home = "/var/www/customers//alice/public_html/";
    shell("rm /etc/proftpd/ftpd.passwd");  // made by the first account
    HttpResponse made = create("alice_ftp", home);
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.json()["data"], (Json{{"username", "alice_ftp"}, {"home_dir", home}}));
    EXPECT_EQ(made.json()["message"], "FTP-Account erfolgreich angelegt");
    // "$6$" marks a SHA-512 crypt hash. The ids must be those of alice, who owns the home, and the
    // match covers the whole file, so it holds this one line.
    EXPECT_THAT(fileText(passwdFile), ::testing::MatchesRegex(fmt::format(
                                          "alice_ftp:\\$6\\$[^:]+:{}:{}:FTP User:{}:/bin/false\n",
                                          uidOf("alice"), gidOf("alice"), home)));
    EXPECT_EQ(modeOf(passwdFile), 0640u);
    EXPECT_THAT(systemctlCalls(), ::testing::Contains("reload proftpd"));

    shell("echo hello > /tmp/up.txt");
    // The path is relative to the account's home: /up.txt arrives in alice's public_html, owned by
    // her uid.
    FtpResult upload = ftpCurl("alice_ftp", "s3cret pw", "/up.txt", "-T /tmp/up.txt");
    ASSERT_EQ(upload.status, 0) << upload.output;
    EXPECT_EQ(ownerOf("/var/www/customers/alice/public_html/up.txt"), uidOf("alice"));
    FtpResult listing = ftpCurl("alice_ftp", "s3cret pw", "/", "--list-only");
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_THAT(listing.output, HasSubstr("up.txt"));

    // A colon separates fields in the user file, so this password would break the line if it were
    // stored as plain text.
    HttpResponse changed = changePassword("alice_ftp", "n3w:pass");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["data"], (Json{{"username", "alice_ftp"}}));
    // Both logins are needed: the old password must stop working and the new one must work.
    EXPECT_NE(ftpCurl("alice_ftp", "s3cret pw", "/").status, 0);
    EXPECT_EQ(ftpCurl("alice_ftp", "n3w:pass", "/").status, 0);

    HttpResponse deleted = remove("alice_ftp");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json()["message"], "FTP-Account erfolgreich gelöscht");
    // Deleting the last account leaves an empty file, not a missing one.
    EXPECT_EQ(fileText(passwdFile), "");
    EXPECT_NE(ftpCurl("alice_ftp", "n3w:pass", "/").status, 0);
}

TEST_F(FtpAccountsTest, LinesAreMatchedByTheWholeNameAndOthersStayAsTheyAre) {
    // A comment, a name that begins with "bob", an empty line and a line with three fields: all of
    // them have to survive the rewrites for other accounts.
    const std::string others =
        "# kept by the administrator\n"
        "bobby:$6$x$y:1:1:FTP User:/var/www/customers/bob/public_html:/bin/false\n"
        "\n"
        "bob:short:line\n";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next request.
    std::ofstream(passwdFile) << others;
    // The rewrites must keep what the administrator gave the file.
    shell("chown root:www-data /etc/proftpd/ftpd.passwd && chmod 0604 /etc/proftpd/ftpd.passwd");

    // "bob:short:line" is bob's: the name is taken.
    HttpResponse taken = create("bob", "/var/www/customers/bob/public_html");
    EXPECT_EQ(taken.status, 409) << taken.body;
    EXPECT_EQ(taken.json()["error"], "username already exists");
    EXPECT_EQ(fileText(passwdFile), others);

    // A line with fewer than seven fields keeps its text; the answer is still 200.
    EXPECT_EQ(changePassword("bob", "pw-2").status, 200);
    EXPECT_EQ(fileText(passwdFile), others);

    // "bo" is a leading part of both "bob" and "bobby", so matching by prefix would change or
    // delete their lines.
    ASSERT_EQ(create("bo", "/var/www/customers/bob/public_html").status, 201);
    ASSERT_EQ(changePassword("bo", "pw-3").status, 200);
    EXPECT_THAT(fileText(passwdFile), HasSubstr(others));
    ASSERT_EQ(remove("bo").status, 200);
    // The short line still counts as bob's and can be deleted by name, although a password change
    // leaves its text alone.
    ASSERT_EQ(remove("bob").status, 200);
    EXPECT_EQ(fileText(passwdFile),
              "# kept by the administrator\n"
              "bobby:$6$x$y:1:1:FTP User:/var/www/customers/bob/public_html:/bin/false\n"
              "\n");
    // Creates, a password change and deletes have rewritten the file by now, so a replacement made
    // with default mode or owner would show here.
    EXPECT_EQ(modeOf(passwdFile), 0604u);
    EXPECT_EQ(runShell("stat -c %U:%G /etc/proftpd/ftpd.passwd").output, "root:www-data\n");

    // "bob" was deleted above and "nobody_here" never had a line. Both must give the same answer.
    for (std::string absent : {"bob", "nobody_here"}) {
        size_t calls = systemctlCalls().size();
        std::string before = fileText(passwdFile);
        EXPECT_EQ(remove(absent).status, 404);
        HttpResponse missing = changePassword(absent, "x");
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.json()["message"], "FTP-Benutzer nicht gefunden");
        EXPECT_EQ(fileText(passwdFile), before);
        // An unchanged number of calls means that a request for an unknown name does not make
        // ProFTPD reload.
        EXPECT_EQ(systemctlCalls().size(), calls);
    }
}

TEST_F(FtpAccountsTest, AnAdministratorsLineWithoutItsLineFeedStaysALineOfItsOwn) {
    std::ofstream(passwdFile) << "# last line without a line feed";
    // Without a line feed put in first, the new account would be joined to the comment and lost
    // with it.
    ASSERT_EQ(create("carl", "/var/www/customers/bob/public_html").status, 201);
    EXPECT_THAT(fileText(passwdFile),
                ::testing::StartsWith("# last line without a line feed\ncarl:$6$"));
}

TEST_F(FtpAccountsTest, TwoCreatesOfOneNameAtOnceLeaveOneLine) {
    // Sized before the threads start, because each thread keeps a reference to its element and
    // growing the vector would invalidate it. No lock is needed, as each thread writes a different
    // element.
    std::vector<long> statuses(2);
    std::vector<std::jthread> senders;
    for (long& status : statuses) {
        senders.emplace_back([&status] {
            // Each thread has a client of its own, so the two requests do not share one connection
            // object.
            HttpClient own(agent->baseUrl(), agent->token());
            status = own.post("/api/v1/ftp/accounts",
                              {{"username", "twice"},
                               {"password", "pw"},
                               {"home_dir", "/var/www/customers/alice/public_html"}})
                         .status;
        });
    }
    // Destroying a jthread joins it, so both statuses are written before they are read.
    senders.clear();
    // Either request may win. Two 201 answers would mean that the check for the name and the write
    // are not one step.
    EXPECT_THAT(statuses, UnorderedElementsAre(201, 409));
    EXPECT_EQ(linesOf("twice"), 1u);
}

TEST_F(FtpAccountsTest, AMissingHomeTakesTheIdsOfItsNearestParentInsideTheCustomersDirectory) {
    // Neither "new" nor "deeper" exists, so the ids come from public_html above them, while the
    // line keeps the full path that was asked for.
    const std::string home = "/var/www/customers/alice/public_html/new/deeper";
    ASSERT_EQ(create("later", home).status, 201);
    EXPECT_THAT(fileText(passwdFile), HasSubstr(fmt::format(":{}:{}:FTP User:{}:", uidOf("alice"),
                                                            gidOf("alice"), home)));
}

TEST_F(FtpAccountsTest, AnAccountRunsInItsCustomersOwnGroupNeverTheWebServers) {
    // The customer's home belongs to the web server's group, which reaches every customer's home.
    const std::string home = "/var/www/customers/alice";
    // Pins the condition the test depends on: if the home's group were alice's own, copying it
    // would pass unnoticed.
    ASSERT_EQ(runShell("stat -c %G " + home).output, "www-data\n");
    ASSERT_EQ(create("alice_home", home).status, 201);
    // The uid matches the owner of the home, but the gid is that of alice's own group, not the
    // group on the directory.
    EXPECT_THAT(fileText(passwdFile), HasSubstr(fmt::format(":{}:{}:FTP User:{}:", uidOf("alice"),
                                                            gidOf("alice"), home)));
    shell("echo hello > /tmp/grp.txt");
    FtpResult upload =
        ftpCurl("alice_home", "s3cret pw", "/public_html/grp.txt", "-T /tmp/grp.txt");
    ASSERT_EQ(upload.status, 0) << upload.output;
    EXPECT_EQ(runShell("stat -c %U:%G /var/www/customers/alice/public_html/grp.txt").output,
              "alice:alice\n");

    // Accounts made before run in the web server's group (or as it) until the start-up repair.
    std::ofstream(passwdFile)
        << "old_uid:$6$x$y:33:33:FTP User:/var/www/customers/alice/public_html:/bin/false\n"
        << "old_gid:$6$x$y:" << uidOf("alice") << ":33:FTP User:" << home << ":/bin/false\n"
        << "foreign:$6$x$y:33:33:FTP User:/var/www/customers/nobody_here:/bin/false\n";
    // The first line needs both ids replaced, the second just its gid. The third names a home
    // under a customer that does not exist, so there are no ids to take and it stays as it is.
    ftp::fixFTPAccountUIDs();
    std::string ids = fmt::format("{}:{}", uidOf("alice"), gidOf("alice"));
    EXPECT_EQ(fileText(passwdFile),
              "old_uid:$6$x$y:" + ids +
                  ":FTP User:/var/www/customers/alice/public_html:/bin/false\n"
                  "old_gid:$6$x$y:" +
                  ids + ":FTP User:" + home +
                  ":/bin/false\n"
                  "foreign:$6$x$y:33:33:FTP User:/var/www/customers/nobody_here:/bin/false\n");
    EXPECT_EQ(modeOf(passwdFile), 0640u);
}

TEST_F(FtpAccountsTest, HomesThatWouldLendOtherIdsOrTreesAreRefusedAndChangeNothing) {
    // Prepares links that lead out of alice's tree, one to a system directory and one to bob's
    // files, and real directories inside it that belong to the web server and to bob.
    shell(
        "mkdir -p /var/lib/mysql && ln -sfn /var/lib/mysql /var/www/customers/alice/db "
        "&& ln -sfn /var/www/customers/bob/public_html /var/www/customers/alice/bobs "
        "&& install -d -o www-data -g www-data /var/www/customers/alice/public_html/cache "
        "&& install -d -o bob -g bob /var/www/customers/alice/public_html/planted");
    const std::string before = "# kept\n";
    // Covers the customers' root itself, dots, the field separator, a line feed, paths outside the
    // root, links, foreign owners and unknown customers. "bobs/not-yet" does not exist, so the
    // link has to be noticed in its parent. The string with a NUL needs its length given: 24
    // characters of path, the NUL and the x make 26. Without the length it would end at the NUL
    // and become alice's home, which is a valid one.
    const std::vector<std::string> homes = {
        "/var/www/customers",
        "/var/www/customers/",
        "/var/www/customers/alice/../bob",
        "/var/www/customers/a..b",
        "/var/www/customers/alice/x:y",
        "/var/www/customers/alice/x\ny",
        std::string("/var/www/customers/alice\0x", 26),
        "/etc/proftpd",
        "/var/www/customers/alice/db",
        "/var/www/customers/alice/bobs",
        "/var/www/customers/alice/bobs/not-yet",
        "/var/www/customers/alice/logs",
        "/var/www/customers/alice/public_html/cache",
        "/var/www/customers/alice/public_html/planted",
        "/var/www/customers/ghost/public_html",
        "/var/www/customers/www-data/x",
    };
    for (const std::string& home : homes) {
        // Written again for each home, so one wrongly accepted path does not make the following
        // cases fail too.
        std::ofstream(passwdFile) << before;
        HttpResponse refused = create("victim", home);
        EXPECT_EQ(refused.status, 400) << home << ": " << refused.body;
        // The same error is expected for each of these homes, whatever the reason for refusing it.
        EXPECT_EQ(refused.json()["error"], "invalid home_dir") << home;
        EXPECT_EQ(fileText(passwdFile), before) << home;
    }
}

TEST_F(FtpAccountsTest, BadRequestsAnswerBeforeTheFileIsTouched) {
    std::ofstream(passwdFile) << "# kept\n";
    struct Case {
        Json body;
        long status;
        std::string message;
    };
    // A missing and an empty home get the same answer. The other two cases have a usable home, so
    // the refusal comes from the hyphen in the name or the line feed in the password.
    const std::vector<Case> cases = {
        {{{"username", "a"}, {"password", "p"}}, 400, "Ungültige Anfrage"},
        {{{"username", "a"}, {"password", "p"}, {"home_dir", ""}}, 400, "Ungültige Anfrage"},
        {{{"username", "a-b"}, {"password", "p"}, {"home_dir", "/var/www/customers/alice"}},
         400,
         "Benutzername darf nur Buchstaben, Ziffern und Unterstriche enthalten (max. 64 "
         "Zeichen)"},
        {{{"username", "lf"}, {"password", "one\ntwo"}, {"home_dir", "/var/www/customers/alice"}},
         400,
         "Ungültige Anfrage"},
    };
    for (const Case& c : cases) {
        HttpResponse answer = client->post("/api/v1/ftp/accounts", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump();
        EXPECT_EQ(answer.json()["message"], c.message) << c.body.dump();
        EXPECT_EQ(fileText(passwdFile), "# kept\n");
    }
    // Names in the route are checked as well: 400 instead of 404 shows that the form of the name
    // is judged before any look-up in the file.
    EXPECT_EQ(remove("a-b").status, 400);
    EXPECT_EQ(client->put("/api/v1/ftp/accounts/a.b/password", {{"password", "x"}}).status, 400);
}

}  // namespace
}  // namespace tamrel::test
