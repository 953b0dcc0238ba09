// Directory protection through the running agent, served by real nginx: the password file and
// snippet texts, 401 and 200 with wrong and right credentials, the refused values, a change
// nginx refuses, and a link the customer plants at the password file's name.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "sitetools/webconf/protected_path.hpp"
#include "support/files.hpp"
#include "webconf_site.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string home = "/var/www/customers/alice";

// The name comes from the agent's own hash function, so the tests follow it if it changes. The
// path has to be passed in its resolved form, "/admin" and not "admin/", or the hash names another
// file.
std::string passwordFileOf(const std::string& path) {
    return home + "/.htpasswd_" + sitetools::pathHash(path);
}
// The same hash names the snippet, so a path's two files belong together.
std::string snippetOf(const std::string& path) {
    return "/etc/nginx/htpasswd.d/alice/" + sitetools::pathHash(path) + ".conf";
}

// The default realm is the one toggle sends and the one expected in the snippet texts.
Json createBody(const std::string& path, const Json& users, const std::string& realm = "Members") {
    return Json{{"username", "alice"},
                {"domain", "alice.test"},
                {"path", path},
                {"realm", realm},
                {"users", users}};
}

// The names and texts of every password file in alice's home, and everything below /etc/nginx.
std::string protectionState() {
    // stat adds mode and numeric owners to the names, so a file put back with the right text but
    // other rights still counts as a change.
    std::string state =
        runShell("cd " + home + " && stat -c '%n %a %u %g' .htpasswd_* && cat .htpasswd_*").output;
    // Taking in the whole nginx directory also shows a snippet left behind under another name.
    for (const auto& [path, what] : hostState({"/etc/nginx"})) state += path + " " + what + "\n";
    return state;
}

// The password file lists the users in this order. The first name has an @ and a dot, which the
// check on names has to let through.
const Json editors = Json::array({{{"username", "editor@alice.test"}, {"password", "s3cret"}},
                                  {{"username", "second"}, {"password", "other"}}});

class Htpasswd : public AliceSite {
  protected:
    // The base setup comes first, as it makes the site whose root is filled here.
    // administrator.txt lies beside the directory and not in it, but its address begins with the
    // same letters.
    static void SetUpTestSuite() {
        AliceSite::SetUpTestSuite();
        shell("mkdir -p " + aliceRoot + "/admin && echo inside > " + aliceRoot +
              "/admin/index.html && echo tool > " + aliceRoot + "/administrator.txt");
    }

    // The body is passed whole, so that tests can send incomplete and wrong ones.
    static HttpResponse create(const Json& body) { return client->post("/api/v1/htpasswd", body); }
    // No users are sent: switching on relies on the password file that is already there.
    static HttpResponse toggle(const std::string& path, bool active) {
        return client->put("/api/v1/htpasswd/toggle", Json{{"username", "alice"},
                                                           {"domain", "alice.test"},
                                                           {"path", path},
                                                           {"realm", "Members"},
                                                           {"active", active}});
    }
    static HttpResponse remove(const std::string& path) {
        return del("/api/v1/htpasswd", Json{{"username", "alice"}, {"path", path}});
    }
};

TEST_F(Htpasswd, ProtectsADirectoryWithTheUsersGiven) {
    // Blanks around the path, the doubled slash, the "." and the last slash all fall away, leaving
    // "/admin". The answer and both file names are built from that form, so different spellings
    // reach the same protection.
    HttpResponse r = create(createBody(" //admin/./ ", editors));
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string file = passwordFileOf("/admin");
    EXPECT_EQ(r.json(), (Json{{"data",
                               {{"username", "alice"},
                                {"path", "/admin"},
                                {"htpasswd_file", file},
                                {"snippet_path", snippetOf("/admin")}}},
                              {"error", nullptr},
                              {"message", "Verzeichnisschutz erfolgreich eingerichtet"}}));
    // $2y$10$ stands for bcrypt with cost 10; the 53 characters behind it are 22 of salt and 31 of
    // hash. The salt is random, so the pattern is checked and not the text.
    EXPECT_THAT(fileText(file), MatchesRegex("editor@alice.test:\\$2y\\$10\\$[./A-Za-z0-9]{53}\n"
                                             "second:\\$2y\\$10\\$[./A-Za-z0-9]{53}\n"));
    struct stat st {};
    // lstat looks at the name itself, so a link would be seen as a link and not as its target.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, ::getgrnam("www-data")->gr_gid) << "nginx's workers read it";
    // In nginx ^~ makes this prefix win over regular expression locations, which could otherwise
    // answer requests below /admin without asking for a password.
    EXPECT_EQ(fileText(snippetOf("/admin")),
              "# Protected directory: alice.test/admin\nlocation ^~ /admin {\n"
              "    auth_basic \"Members\";\n    auth_basic_user_file " +
                  file + ";\n}\n");

    // nginx checks the hashes itself; the prefix also covers /administrator.
    waitUntil([] { return aliceStatus("/admin/"); }, "401");
    EXPECT_EQ(aliceStatus("/admin/", "-u 'editor@alice.test:wrong'"), "401");
    EXPECT_EQ(aliceStatus("/admin/", "-u 'editor@alice.test:s3cret'"), "200");
    EXPECT_EQ(aliceStatus("/admin/", "-u second:other"), "200");
    // /administrator.txt begins with /admin and is covered; /plain.txt does not and stays open.
    EXPECT_EQ(aliceStatus("/administrator.txt"), "401");
    EXPECT_EQ(aliceStatus("/plain.txt"), "200");

    // Off: the one-line snippet, the password file kept; on again from the request's realm.
    r = toggle("admin", false);
    // "admin" without its slash reached the same snippet as "/admin".
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Verzeichnisschutz aktualisiert");
    EXPECT_EQ(fileText(snippetOf("/admin")), "# protected directory /admin disabled by panel\n");
    // The hashes are kept because the passwords cannot be recovered from them: without the file
    // the users would have to be entered again.
    EXPECT_TRUE(exists(file));
    waitUntil([] { return aliceStatus("/admin/"); }, "200");
    ASSERT_EQ(toggle("/admin", true).status, 200);
    waitUntil([] { return aliceStatus("/admin/"); }, "401");

    // Without its password file it cannot be switched on, and the snippet stays.
    ASSERT_EQ(toggle("/admin", false).status, 200);
    ::unlink(file.c_str());
    r = toggle("/admin", true);
    // 409 tells the caller to set up the protection anew. A snippet naming a missing password file
    // would not let anyone in.
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["error"], "htpasswd_file_missing");
    EXPECT_EQ(fileText(snippetOf("/admin")), "# protected directory /admin disabled by panel\n");

    // The password file is already gone here, and removing still succeeds. The same holds below
    // for a path that had no protection, so a repeated removal does no harm.
    r = remove("/admin/");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Verzeichnisschutz erfolgreich entfernt");
    EXPECT_FALSE(exists(snippetOf("/admin")));
    EXPECT_EQ(remove("/never-protected").status, 200);
}

TEST_F(Htpasswd, WholeSiteAndAnEmptyUserList) {
    // Going up from the root stays at the root, so "/../.." becomes "/" and cannot name a place
    // above the site.
    HttpResponse r = create(createBody("/../..", Json::array()));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["data"]["path"], "/");
    // With no users the file still exists and holds one line end. The site is then closed to
    // everyone, not open.
    EXPECT_EQ(fileText(passwordFileOf("/")), "\n");
    // For the whole site there is no location block: the two directives stand at the level of the
    // server and are inherited by its locations.
    EXPECT_EQ(fileText(snippetOf("/")),
              "# Protected directory: alice.test/ (whole site)\n"
              "auth_basic \"Members\";\nauth_basic_user_file " +
                  passwordFileOf("/") + ";\n");
    waitUntil([] { return aliceStatus("/plain.txt"); }, "401");
    // A path of blanks is empty once trimmed and also means "/".
    ASSERT_EQ(remove("   ").status, 200);
    EXPECT_FALSE(exists(passwordFileOf("/")));
    EXPECT_FALSE(exists(snippetOf("/")));
    waitUntil([] { return aliceStatus("/plain.txt"); }, "200");
}

TEST_F(Htpasswd, RefusedValuesAndRefusedChangesLeaveBothFilesAsTheyWere) {
    // The refused requests aim at this existing protection, so a half-done change would show.
    ASSERT_EQ(create(createBody("/admin", editors)).status, 201);
    const std::string before = protectionState();
    // The values lie just past the limits: a name of 65 characters, and a password of 73 bytes
    // where bcrypt takes 72. The latter fails in hashing, not in the check of the input, and so
    // gives 500. A quote in the realm would end the quoted text in the snippet. An empty error
    // means that the message alone is compared.
    struct Case {
        Json body;
        int status;
        const char* error;
        const char* message;
    } cases[] = {
        {createBody("/admin", Json::array({{{"username", "a b"}, {"password", "x"}}})), 400,
         "invalid htpasswd username: a b", "Benutzername enthält ungültige Zeichen"},
        {createBody("/admin",
                    Json::array({{{"username", std::string(65, 'u')}, {"password", "x"}}})),
         400, "", "Benutzername enthält ungültige Zeichen"},
        {createBody("/admin", editors, "Mem\"bers"), 400,
         "invalid characters in path, realm or domain",
         "Pfad, Realm oder Domain enthält ungültige Zeichen"},
        {createBody("/admin {", editors), 400, "invalid characters in path, realm or domain",
         "Pfad, Realm oder Domain enthält ungültige Zeichen"},
        {createBody("/admin",
                    Json::array({{{"username", "u"}, {"password", std::string(73, 'p')}}})),
         500, "bcrypt hash: bcrypt: password length exceeds 72 bytes",
         "Passwort-Hash konnte nicht erstellt werden"},
        {Json{{"username", "alice"}, {"domain", "alice.test"}, {"path", "/a"}, {"realm", "R"}}, 400,
         "", "Invalid request body"},
        // nginx refuses an unknown variable in the realm: both files are put back.
        {createBody("/admin", Json::array({{{"username", "new"}, {"password", "pw"}}}),
                    "$no_such_variable"),
         500, "",
         "Nginx-Prüfung fehlgeschlagen — Verzeichnisschutz nicht eingerichtet (Änderung "
         "zurückgerollt)"},
    };
    for (const Case& c : cases) {
        HttpResponse r = create(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
        EXPECT_EQ(r.json()["data"], nullptr);
        if (*c.error != '\0') {
            EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        }
    }
    // The last case gave a new user, so both files had to be put back. New hashes would have new
    // salts; equal text means that the old bytes were restored and not written afresh from the
    // passwords.
    EXPECT_EQ(protectionState(), before);
    EXPECT_TRUE(nginx::test().check());

    // The toggle route makes the same check on the domain, which also ends up in the snippet.
    HttpResponse r = client->put("/api/v1/htpasswd/toggle", Json{{"username", "alice"},
                                                                 {"domain", "alice.test;"},
                                                                 {"path", "/admin"},
                                                                 {"active", true}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "invalid characters in path, realm or domain");
    // Switching off gives a valid configuration, so here the failed reload alone makes the agent
    // take the change back.
    injectSystemctlFailure("reload nginx");
    r = toggle("/admin", false);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Nginx-Prüfung fehlgeschlagen — Änderung zurückgerollt");
    EXPECT_EQ(protectionState(), before);
}

TEST_F(Htpasswd, ALinkAtThePasswordFileNameIsNeverFollowed) {
    // The file belongs to root with mode 0600, so both a changed text and loosened rights would
    // show that the link was followed.
    shell("echo precious > /etc/precious && chmod 0600 /etc/precious");
    const std::string file = passwordFileOf("/secret");
    // The customer computes the name and plants a link there.
    shell("runuser -u alice -- ln -s /etc/precious " + file);

    // nginx refuses the change: what is put back is no file, never the link's target.
    HttpResponse r = create(createBody("/secret", editors, "$no_such_variable"));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(fileText("/etc/precious"), "precious\n");
    // The password file gets 0640; setting that by name through the link would have opened this
    // file to the group.
    EXPECT_EQ(modeOf("/etc/precious"), 0600);

    // The -f plants the link whether or not the rolled back request left something at that name.
    shell("runuser -u alice -- ln -sf /etc/precious " + file);
    r = create(createBody("/secret", editors));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(fileText("/etc/precious"), "precious\n");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the password file";
    EXPECT_THAT(fileText(file), HasSubstr("editor@alice.test:$2y$10$"));

    // Removing goes by name too.
    ::unlink(file.c_str());
    shell("runuser -u alice -- ln -s /etc/precious " + file);
    // Deleting takes away the link itself and leaves the file it points to.
    ASSERT_EQ(remove("/secret").status, 200);
    EXPECT_EQ(fileText("/etc/precious"), "precious\n");
    // The target still exists, so a link left behind would be found here.
    EXPECT_FALSE(exists(file));
}

}  // namespace
}  // namespace tamrel::test
