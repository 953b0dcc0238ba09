// The Joomla routes through the API on a real MariaDB with the sandbox's Joomla fake: details,
// extension and template tables worked on with the installation's own database account only,
// the core update's snapshot in root's own directory, uninstall through handles, and the command
// line run as the customer.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http/context.hpp"
#include "host/joomla/joomla_fake.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/login/joomla_login_restore.hpp"
#include "joomla/login/joomla_login_script.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/gunzip_text.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The tests post to the Joomla routes of a running agent and check the outcome apart from the
// answer: in MariaDB through mysqlRoot(), in the file tree and in the calls the fake recorded.
// SetUpTestSuite creates the customers alice and bob with a database and an account each. SetUp
// rewrites their trees and clears the fake before every test, but the databases and added files
// stay, so some tests undo their changes. The one-time login tests call the handler in this
// process and drive its pending restores with times of their own.
std::string docRoot(const std::string& user) {
    return "/var/www/customers/" + user + "/public_html";
}

// The part that the request bodies share. The path is relative to the document root, so "/" names
// an installation directly in it.
Json where(const std::string& user, const std::string& path = "/") {
    return Json{{"linux_username", user}, {"document_root", docRoot(user)}, {"joomla_path", path}};
}

// Keys of `more` replace equal keys of the body. The body is a copy, so the caller's object stays
// as it was.
Json with(Json body, const Json& more) {
    for (const auto& [key, value] : more.items()) body[key] = value;
    return body;
}

// The extensions and template styles of one customer's database, as a fresh site has them.
void fillJoomlaTables(const std::string& db) {
    // The rows are chosen for the tests: two site styles and one administrator style (client_id
    // 1), so that activation can be seen to spare the latter, and user 1 as the only member of
    // Super Users. The tables are six, a number the optimize test counts on.
    mysqlRoot("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db +
              "; CREATE TABLE j_extensions (extension_id INT PRIMARY KEY, name VARCHAR(100), "
              "element VARCHAR(100), type VARCHAR(20), folder VARCHAR(20), client_id INT, "
              "enabled INT, protected INT, manifest_cache TEXT); "
              "INSERT INTO j_extensions VALUES "
              "(22, 'Cassiopeia', 'cassiopeia', 'template', '', 0, 1, 0, "
              "'{\"name\":\"Cassiopeia\",\"version\":\"1.0\"}'), "
              "(7, 'System - Cache', 'cache', 'plugin', 'system', 0, 0, 1, '{}'); "
              "CREATE TABLE j_template_styles (id INT PRIMARY KEY, template VARCHAR(50), "
              "client_id INT, home CHAR(7), title VARCHAR(255)); "
              "INSERT INTO j_template_styles VALUES (11, 'cassiopeia', 0, '1', 'Default'), "
              "(12, 'cassiopeia', 0, '0', 'Dark'), (13, 'atum', 1, '1', 'Admin'); "
              "CREATE TABLE j_users (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(400), "
              "username VARCHAR(150), email VARCHAR(100), password VARCHAR(100), block INT "
              "DEFAULT 0, registerDate DATETIME, lastvisitDate DATETIME, params TEXT); "
              "CREATE TABLE j_user_usergroup_map (user_id INT, group_id INT); "
              "CREATE TABLE j_usergroups (id INT PRIMARY KEY, title VARCHAR(100)); "
              "CREATE TABLE j_user_keys (id INT AUTO_INCREMENT PRIMARY KEY, user_id VARCHAR(150), "
              "token VARCHAR(255), series VARCHAR(191) UNIQUE, time VARCHAR(200), "
              "uastring VARCHAR(255)); "
              "INSERT INTO j_usergroups VALUES (2, 'Registered'), (8, 'Super Users'); "
              "INSERT INTO j_users (id, name, username, email, password) VALUES "
              "(1, 'Admin', 'admin', 'a@x.test', 'old'); "
              "INSERT INTO j_user_usergroup_map VALUES (1, 8);");
}

class JoomlaRoutesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The database server must run before the loop fills the tables, and the agent starts
        // after both customers exist.
        startMariaDB();
        shell("mkdir -p /var/www/customers");
        for (const std::string user : {"alice", "bob"}) {
            shell("useradd -r -s /bin/sh -m -d /var/www/customers/" + user + " " + user +
                  " && install -d -o " + user + " -g " + user + " " + docRoot(user));
            fillJoomlaTables(user + "_j");
            // Each site account holds its own database only.
            mysqlRoot("CREATE USER " + user + "_u@localhost IDENTIFIED BY '" + user +
                      "-pw\"#\\\\'; GRANT ALL ON " + user + "_j.* TO " + user + "_u@localhost");
        }
        startAgent();
    }
    // The uninstall route takes its installation from a JSON body, which a DELETE request carries
    // here through the general send().
    static HttpResponse uninstall(const Json& body) {
        return client->send({.method = "DELETE", .path = "/api/v1/joomla", .json = body});
    }
    // Tests may edit configuration.php, as it is written anew here. The shell redirection that
    // writes it follows links, so a test that puts a link in its place must remove it before it
    // ends.
    void SetUp() override {
        resetJoomlaFake();
        for (const std::string user : {"alice", "bob"}) {
            // The password holds a double quote, a hash and a backslash. It has to equal the one
            // given to CREATE USER above, where SQL reads the doubled backslash as a single one.
            makeJoomlaTree(user, docRoot(user), user + "_j", user + "_u", user + "-pw\"#\\");
        }
    }
};

TEST_F(JoomlaRoutesTest, DetailsReadTheTreeTheCommandLineAndTheTemplateStyles) {
    // The extension carries a key named "more", which the route must not pass on.
    answerJoomla(Json::array(
        {{{"match", {"core:check-updates"}}, {"stdout", R"({"version":"5.3.0"})"}},
         {{"match", {"extension:list"}},
          {"stdout", R"([{"extension_id":5,"name":"A","type":"component","element":"com_a",
                          "enabled":1,"version":"1.0","more":1}])"}}}));
    HttpResponse r = client->post("/api/v1/joomla/details", where("alice"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    // The version comes from the constants in the tree's Version.php, as the fake is given no
    // answer that holds 5.2.3.
    EXPECT_EQ(data["joomla_version"], "5.2.3");
    EXPECT_EQ(data["site_url"], "https://alice.test");
    EXPECT_EQ(data["site_name"], "Shop of alice");
    EXPECT_EQ(data["db_name"], "alice_j");
    EXPECT_EQ(data["db_user"], "alice_u");
    EXPECT_EQ(data["db_prefix"], "j_");
    // The update check names 5.3.0 while 5.2.3 is installed.
    EXPECT_EQ(data["core_update"], "available");
    // The six known fields are passed through with their types, and "more" is gone.
    EXPECT_EQ(data["extensions"], Json::parse(R"([{"extension_id":5,"name":"A","type":"component",
                              "element":"com_a","enabled":1,"version":"1.0"}])"));
    ASSERT_EQ(data["templates"].size(), 3u);
    // The styles come in the order of their ids, with ids as numbers and home as the text the
    // column holds.
    EXPECT_EQ(data["templates"][0],
              Json::parse(R"({"id":11,"template":"cassiopeia","title":"Default","home":"1",
                              "client_id":0})"));
    EXPECT_EQ(data["templates"][2]["client_id"], 1);

    // Every command-line call ran as alice, in the installation, without the agent's settings.
    uid_t alice = ownerOf("/var/www/customers/alice");
    // The home directory is the customer's, while the working directory is the installation.
    for (const Json& call : joomlaCalls()) {
        EXPECT_EQ(call["uid"], alice);
        EXPECT_EQ(call["cwd"], docRoot("alice"));
        EXPECT_THAT(call["env"].dump(), Not(HasSubstr("AGENT_TOKEN")));
        EXPECT_THAT(call["env"].dump(), HasSubstr("HOME=/var/www/customers/alice"));
    }

    // A directory without Joomla: every field empty or unknown, never an error.
    shell("install -d -o alice -g alice " + docRoot("alice") + "/empty");
    // The directory exists but holds neither a version file nor a configuration, and the route
    // still answers 200.
    HttpResponse empty = client->post("/api/v1/joomla/details", where("alice", "/empty"));
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.json()["data"]["joomla_version"], "unknown");
    EXPECT_EQ(empty.json()["data"]["core_update"], "unknown");
    EXPECT_EQ(empty.json()["data"]["extensions"], Json::array());
    EXPECT_EQ(empty.json()["data"]["templates"], Json::array());
}

TEST_F(JoomlaRoutesTest, NoCommandRunsForAnAccountTheAgentDoesNotManage) {
    // daemon exists, but its home is not below WEB_ROOT.
    shell(
        "mkdir -p /var/www/customers/daemon/public_html/cli && cp /run/sandbox/bin/joomla "
        "/var/www/customers/daemon/public_html/cli/joomla.php");
    // The document root and a working command line exist for daemon, so a check of the path alone
    // would let the call through. It is the account that is refused, before the fake is started.
    HttpResponse r = client->post("/api/v1/joomla/update-extensions", where("daemon"));
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_TRUE(joomlaCalls().empty());
}

TEST_F(JoomlaRoutesTest, ExtensionsAndTemplatesChangeOnlyTheInstallationsOwnDatabase) {
    HttpResponse list = client->post("/api/v1/joomla/extension/list", where("alice"));
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.json()["data"].size(), 2u);
    // The plugin with id 7 comes before the template with id 22, although its name sorts later.
    EXPECT_EQ(list.json()["data"][0]["name"], "System - Cache");
    // The column holds 1 and the answer gives a boolean; the version on the next line is taken out
    // of the manifest_cache JSON.
    EXPECT_EQ(list.json()["data"][0]["protected"], true);
    EXPECT_EQ(list.json()["data"][1]["version"], "1.0");

    // The action is compared with its case, so "Enable" is refused. The path "bad" leads nowhere,
    // yet the error is about the action, which is therefore checked first.
    HttpResponse capital =
        client->post("/api/v1/joomla/extension/toggle",
                     with(where("alice", "bad"), {{"extension_id", 7}, {"action", "Enable"}}));
    EXPECT_EQ(capital.status, 400);
    EXPECT_EQ(capital.json()["error"], "invalid action");
    // An id of 0 is refused as a bad request and not looked up as a missing extension.
    EXPECT_EQ(client
                  ->post("/api/v1/joomla/extension/toggle",
                         with(where("alice"), {{"extension_id", 0}, {"action", "enable"}}))
                  .status,
              400);
    // Extension 7 starts disabled and is marked protected; it can be enabled all the same.
    HttpResponse toggled =
        client->post("/api/v1/joomla/extension/toggle",
                     with(where("alice"), {{"extension_id", 7}, {"action", "enable"}}));
    ASSERT_EQ(toggled.status, 200) << toggled.body;
    EXPECT_EQ(mysqlRoot("SELECT enabled FROM alice_j.j_extensions WHERE extension_id = 7"), "1\n");

    // The unknown style is tried first: the check further down shows style 12 as the new default,
    // so a failed attempt leaves the table usable.
    HttpResponse missing = client->post("/api/v1/joomla/template/activate",
                                        with(where("alice"), {{"template_style_id", 99}}));
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["error"], "template style not found");
    HttpResponse activated = client->post("/api/v1/joomla/template/activate",
                                          with(where("alice"), {{"template_style_id", 12}}));
    ASSERT_EQ(activated.status, 200) << activated.body;
    // Style 11 loses the default to 12 because both belong to the site. Style 13 keeps its own, as
    // it belongs to the administrator side.
    EXPECT_EQ(mysqlRoot("SELECT id, home FROM alice_j.j_template_styles ORDER BY id"),
              "11\t0\n12\t1\n13\t1\n");

    // alice's configuration.php names bob's database: alice's account reaches none of it.
    shell("sed -i \"s/'alice_j'/'bob_j'/\" " + docRoot("alice") + "/configuration.php");
    // The full content of both tables as text, to be compared once the refused requests are
    // through.
    std::string bobBefore =
        mysqlRoot("SELECT * FROM bob_j.j_extensions; SELECT * FROM bob_j.j_template_styles");
    HttpResponse details = client->post("/api/v1/joomla/details", where("alice"));
    // The details treat an unreachable database as a site without styles, whereas the extension
    // list below answers 500.
    EXPECT_EQ(details.json()["data"]["templates"], Json::array());
    EXPECT_EQ(client->post("/api/v1/joomla/extension/list", where("alice")).status, 500);
    EXPECT_EQ(client
                  ->post("/api/v1/joomla/extension/toggle",
                         with(where("alice"), {{"extension_id", 22}, {"action", "disable"}}))
                  .status,
              500);
    // Activation gives 400 here, the status of an unknown style, and not the 500 of the toggle
    // above.
    EXPECT_EQ(client
                  ->post("/api/v1/joomla/template/activate",
                         with(where("alice"), {{"template_style_id", 12}}))
                  .status,
              400);
    EXPECT_EQ(mysqlRoot("SELECT * FROM bob_j.j_extensions; SELECT * FROM bob_j.j_template_styles"),
              bobBefore);

    // A password holding a line break would add a line to the client's options: nothing runs.
    shell(
        "sed -i \"s/^\\tpublic \\$password = .*/\\tpublic \\$password = "
        "'x\\nplugin-dir=\\/tmp';/\" " +
        docRoot("bob") + "/configuration.php");
    // sed turns the \n of its replacement into a real line break, so the quoted value spans two
    // lines of configuration.php. The second would read as a plugin-dir option of the client.
    HttpResponse injected = client->post("/api/v1/joomla/extension/list", where("bob"));
    EXPECT_EQ(injected.status, 500);
    EXPECT_THAT(injected.json()["error"].get<std::string>(), HasSubstr("line break in $password"));
}

TEST_F(JoomlaRoutesTest, UsersAreManagedInTheInstallationsOwnTables) {
    // The apostrophe and the backslash in the name have to survive the way into the SQL statement.
    HttpResponse created = client->post("/api/v1/joomla/users/create",
                                        with(where("bob"), {{"name", "O'Brien \\ Co"},
                                                            {"username", "ob"},
                                                            {"email", "ob@x.test"},
                                                            {"password", "s3cret pw"}}));
    ASSERT_EQ(created.status, 201) << created.body;
    // The new id is sent as a string; a number would make this conversion throw.
    std::string id = created.json()["data"]["user_id"];
    // The client's batch output doubles a backslash, so the stored single one appears as two. The
    // group is 2, Registered, as the request names none.
    EXPECT_EQ(mysqlRoot("SELECT name, group_id FROM bob_j.j_users JOIN bob_j.j_user_usergroup_map "
                        "ON id = user_id WHERE id = " +
                        id),
              "O'Brien \\\\ Co\t2\n");
    HttpResponse list = client->post("/api/v1/joomla/users", where("bob"));
    ASSERT_EQ(list.status, 200) << list.body;
    // The groups are given by title and not by id; the new user follows the older one in the list.
    EXPECT_EQ(list.json()["data"][0]["groups"], "Super Users");
    EXPECT_EQ(list.json()["data"][1]["username"], "ob");

    // User 1 is the only one in the Super Users group, so deleting it would leave the site without
    // one.
    HttpResponse last =
        client->post("/api/v1/joomla/users/delete", with(where("bob"), {{"user_id", 1}}));
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(last.json()["error"], "cannot delete last super user");

    HttpResponse unknown = client->post("/api/v1/joomla/reset-password",
                                        with(where("bob"), {{"admin_username", "nobody"}}));
    EXPECT_EQ(unknown.status, 404) << unknown.body;
    // Without admin_username the super user is taken, here user 1, whose hash is read below.
    HttpResponse reset = client->post("/api/v1/joomla/reset-password", where("bob"));
    ASSERT_EQ(reset.status, 200) << reset.body;
    std::string password = reset.json()["data"]["new_password"];
    // The password has 24 characters, all of them letters, digits, a dash or an underscore, so it
    // can stand in single quotes in the shell command below.
    EXPECT_EQ(password.size(), 24u);
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_"),
              std::string::npos);
    // PHP accepts the stored hash, the password handed to it in its environment.
    std::string hash = mysqlRoot("SELECT password FROM bob_j.j_users WHERE id = 1");
    // The client ends its output with a line break, which is not part of the hash.
    hash.pop_back();
    // The hash holds dollar signs, which the single quotes keep from the shell. PHP's exit status
    // carries the result: 0 means that the password matches.
    EXPECT_EQ(runShell("PW='" + password + "' H='" + hash +
                       "' php -r 'exit(password_verify(getenv(\"PW\"), getenv(\"H\")) ? 0 : 1);'")
                  .status,
              0);

    // alice's configuration.php names bob's database: nothing changes there.
    shell("sed -i \"s/'alice_j'/'bob_j'/\" " + docRoot("alice") + "/configuration.php");
    // Taken after bob's own changes, so that a difference later can come only from the two
    // requests made for alice.
    std::string before = mysqlRoot("SELECT * FROM bob_j.j_users");
    EXPECT_EQ(client->post("/api/v1/joomla/reset-password", where("alice")).status, 500);
    EXPECT_EQ(client
                  ->post("/api/v1/joomla/users/update-password",
                         with(where("alice"), {{"user_id", 1}, {"password", "x"}}))
                  .status,
              500);
    EXPECT_EQ(mysqlRoot("SELECT * FROM bob_j.j_users"), before);
}

TEST_F(JoomlaRoutesTest, DatabaseToolsWorkWithTheInstallationsOwnAccount) {
    // The table's name holds one backtick, written doubled inside the quoting. It has to be quoted
    // the same way by the agent for OPTIMIZE to find the table.
    mysqlRoot("CREATE TABLE alice_j.`we``ird` (i INT)");
    HttpResponse optimized = client->post("/api/v1/joomla/db-optimize", where("alice"));
    ASSERT_EQ(optimized.status, 200) << optimized.body;
    EXPECT_EQ(optimized.json()["message"], "Datenbank optimiert");
    // The six tables of fillJoomlaTables() and the one created above.
    EXPECT_EQ(optimized.json()["data"]["tables_optimized"], 7);
    EXPECT_THAT(optimized.json()["data"]["output"].get<std::string>(), HasSubstr("we`ird"));

    HttpResponse dump = client->post("/api/v1/joomla/export-db", where("alice"));
    ASSERT_EQ(dump.status, 200) << dump.body;
    EXPECT_EQ(dump.header("content-type"), "application/sql");
    // The file name contains the time of the export, so only its form can be compared.
    EXPECT_THAT(dump.header("content-disposition"),
                MatchesRegex("attachment; filename=\"joomla_db_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}"
                             "\\.sql\""));
    EXPECT_THAT(dump.body, HasSubstr("CREATE TABLE `j_users`"));

    // The account gets access to the new database, so the answer below means a database without
    // tables and not one that cannot be reached.
    mysqlRoot("CREATE DATABASE alice_empty; GRANT ALL ON alice_empty.* TO alice_u@localhost");
    shell("sed -i \"s/'alice_j'/'alice_empty'/\" " + docRoot("alice") + "/configuration.php");
    // Having nothing to optimize is a success with its own message.
    HttpResponse none = client->post("/api/v1/joomla/db-optimize", where("alice"));
    EXPECT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["message"], "Keine Tabellen gefunden");
    EXPECT_EQ(none.json()["data"]["output"], "no tables found");
}

TEST_F(JoomlaRoutesTest, AnImportReadsOnlyTheCustomersFileAndRunsStatementsOnly) {
    const std::string home = "/var/www/customers/bob";
    // The path is sent as given, without any check on this side, so the refusals below are the
    // agent's.
    auto import = [](const std::string& path) {
        return client->post("/api/v1/joomla/db-import", with(where("bob"), {{"sql_path", path}}));
    };
    // Two kinds of link: link.sql is itself a link, while linkdir/x.sql is a regular file reached
    // through a linked directory.
    shell("ln -s /etc/passwd " + home +
          "/link.sql && mkdir -p /etc/jdir && echo 'SELECT 1;' > "
          "/etc/jdir/x.sql && ln -s /etc/jdir " +
          home + "/linkdir");
    // In turn a missing file, one outside the home, a link, a file behind a linked directory and a
    // path that leaves the home through "..". The answer is the same for all five, so it does not
    // tell whether the target exists.
    for (const std::string refused :
         {home + "/none.sql", std::string("/etc/passwd"), home + "/link.sql",
          home + "/linkdir/x.sql", home + "/../alice/public_html/configuration.php"}) {
        HttpResponse r = import(refused);
        EXPECT_EQ(r.status, 400) << refused;
        EXPECT_EQ(r.json()["error"], "SQL file not found") << refused;
    }
    // An import that succeeds deletes its file, so this file would be gone if the path through the
    // link had been accepted.
    EXPECT_TRUE(stdfs::exists("/etc/jdir/x.sql"));

    // The client's own commands are off, and the account holds its own database only.
    const std::string marker = "/tmp/joomla-import-marker";
    const std::string bad = home + "/bad.sql";
    // Kept as text, because a GRANT that worked would show up as a changed line.
    std::string grantsBefore = mysqlRoot("SHOW GRANTS FOR bob_u@localhost");
    // The first text is a command of the client that would start a shell, the second is valid SQL
    // that the account has no right to run.
    for (const std::string text :
         {"\\! touch " + marker + "\n", std::string("GRANT ALL ON *.* TO bob_u@localhost;\n")}) {
        // The file is written as bob, so ownership is no reason for a refusal. The quoted end mark
        // keeps the shell from changing the backslash.
        shell("runuser -u bob -- sh -c 'cat > " + bad + "' <<'EOF_SQL'\n" + text + "EOF_SQL");
        HttpResponse r = import(bad);
        EXPECT_EQ(r.status, 500) << text;
        EXPECT_EQ(r.json()["message"], "DB-Import fehlgeschlagen");
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("import: exit status 1: "));
        // A failed import leaves the customer's file where it is.
        EXPECT_TRUE(stdfs::exists(bad));
    }
    // Checked after both attempts: the shell command would have created this file.
    EXPECT_FALSE(stdfs::exists(marker));
    EXPECT_EQ(mysqlRoot("SHOW GRANTS FOR bob_u@localhost"), grantsBefore);

    const std::string good = home + "/good.sql";
    shell(
        "runuser -u bob -- sh -c \"echo 'CREATE TABLE imported (i INT); INSERT INTO imported "
        "VALUES (7);' > " +
        good + "\"");
    HttpResponse done = import(good);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json()["message"], "Datenbank erfolgreich importiert");
    // Reading the row back as root shows that both statements of the line ran, in bob's own
    // database.
    EXPECT_EQ(mysqlRoot("SELECT i FROM bob_j.imported"), "7\n");
    // The file is removed once it has been imported.
    EXPECT_FALSE(stdfs::exists(good));
}

TEST_F(JoomlaRoutesTest, OfflineSwitchAndCacheSweepNeverActThroughALink) {
    const std::string config = docRoot("alice") + "/configuration.php";
    auto offline = [](bool enable) {
        return client->post("/api/v1/joomla/maintenance-mode",
                            with(where("alice"), {{"enable", enable}}));
    };
    // An unquoted value is left as it is; the answer names the requested state.
    std::string before = fileText(config);
    // The tree is fresh, so $offline has the bare value false that makeJoomlaTree writes.
    HttpResponse bare = offline(true);
    ASSERT_EQ(bare.status, 200) << bare.body;
    EXPECT_EQ(bare.json()["message"], "Wartungsmodus enabled");
    EXPECT_EQ(bare.json()["data"]["maintenance_mode"], "enabled");
    EXPECT_EQ(fileText(config), before);

    // The value is now quoted and can be switched. The file also gets a mode and an owner that
    // differ from the usual ones, to see what the rewrite does with each.
    shell("sed -i \"s/offline = false/offline = '0'/\" " + config + " && chmod 0640 " + config +
          " && chown root:root " + config);
    ASSERT_EQ(offline(true).status, 200);
    EXPECT_THAT(fileText(config), HasSubstr("public $offline = '1';"));
    // The rewrite keeps the mode 0640, but the file goes back from root to the customer.
    EXPECT_EQ(modeOf(config) & 07777, 0640u);
    EXPECT_EQ(ownerOf(config), ownerOf("/var/www/customers/alice"));
    ASSERT_EQ(offline(false).status, 200);
    EXPECT_THAT(fileText(config), HasSubstr("public $offline = '0';"));

    shell(
        "echo \"public \\$offline = '0';\" > /etc/joomla-target && chmod 0600 /etc/joomla-target "
        "&& ln -sfn /etc/joomla-target " +
        config);
    // configuration.php is now a link to a file that holds a matching line, so following it would
    // succeed. The request must fail while reading.
    HttpResponse linked = offline(true);
    EXPECT_EQ(linked.status, 500);
    EXPECT_EQ(linked.json()["message"], "configuration.php konnte nicht gelesen werden");
    // Content and owner are both compared, since a rewrite would change the first and handing the
    // file to the customer the second.
    EXPECT_EQ(fileText("/etc/joomla-target"), "public $offline = '0';\n");
    EXPECT_EQ(ownerOf("/etc/joomla-target"), 0u);
    // SetUp writes through a link in this place, so it has to go before the next test.
    shell("rm " + config);

    // A failing cache command: the sweep empties both caches but their index.html and
    // .htaccess, and removes a link there without following it.
    const std::string dir = docRoot("alice");
    // Both caches get an index.html and something to delete, the site's also a nested directory
    // and a link. chown -h changes the link itself and leaves its target alone.
    shell("mkdir -p /etc/joomla-keep && touch /etc/joomla-keep/file && cd " + dir +
          " && mkdir -p cache/com_a/deep administrator/cache && touch cache/index.html "
          "cache/.htaccess cache/com_a/deep/x administrator/cache/y administrator/cache/index.html "
          "&& ln -s /etc/joomla-keep cache/out && chown -R -h alice:alice cache administrator");
    // The command has to fail, as the sweep is the fall-back for that case.
    answerJoomla(Json::array({{{"match", {"cache:clean"}}, {"stderr", "broken"}, {"exit", 1}}}));
    HttpResponse swept = client->post("/api/v1/joomla/cache-clean", where("alice"));
    ASSERT_EQ(swept.status, 200) << swept.body;
    EXPECT_EQ(swept.json()["message"], "Cache geleert");
    EXPECT_EQ(swept.json()["data"]["output"], "Cache-Verzeichnisse manuell bereinigt");
    std::set<std::string> left;
    // The iterator lists directories and links too without entering a linked directory, so a
    // remaining com_a, deep or out would appear in the set.
    for (const auto& e : stdfs::recursive_directory_iterator(dir + "/cache")) {
        left.insert(e.path().lexically_relative(dir).string());
    }
    for (const auto& e : stdfs::recursive_directory_iterator(dir + "/administrator/cache")) {
        left.insert(e.path().lexically_relative(dir).string());
    }
    // The two caches are compared together: three kept files, and no emptied directory left over.
    EXPECT_EQ(left, (std::set<std::string>{"cache/index.html", "cache/.htaccess",
                                           "administrator/cache/index.html"}));
    EXPECT_TRUE(stdfs::exists("/etc/joomla-keep/file"));

    // The cache directory itself a link out of the tree: nothing behind it goes.
    shell("rm -rf " + dir + "/cache && ln -s /etc/joomla-keep " + dir + "/cache");
    // The fake still fails, so the sweep runs again, now with the link as its starting point. It
    // answers 200 without clearing what the link names.
    EXPECT_EQ(client->post("/api/v1/joomla/cache-clean", where("alice")).status, 200);
    EXPECT_TRUE(stdfs::exists("/etc/joomla-keep/file"));

    // When the command succeeds, its own trimmed output is returned in place of the message of the
    // sweep.
    answerJoomla(Json::array({{{"match", {"cache:clean"}}, {"stdout", "Cleaned\n"}}}));
    HttpResponse cleaned = client->post("/api/v1/joomla/cache-clean", where("alice"));
    EXPECT_EQ(cleaned.json()["data"]["output"], "Cleaned");
    // The link would otherwise stay for the later tests, as SetUp does not touch the cache
    // directory.
    shell("rm " + dir + "/cache");
}

TEST_F(JoomlaRoutesTest, TheCommandLineRouteRunsWordsAsTheCustomerAndRefusesSomeCommands) {
    auto run = [](const std::string& command) {
        return client->post("/api/v1/joomla/cli", with(where("alice"), {{"command", command}}));
    };
    // The words are matched without regard to case and anywhere in the command: "x
    // config:settings" contains config:set, and site:upgrade contains site:up. The answer names
    // the word that matched and not the text that was sent.
    for (const auto& [command, word] : std::vector<std::pair<std::string, std::string>>{
             {"Database:Export --all", "database:export"},
             {"x config:settings", "config:set"},
             {"SITE:DOWN", "site:down"},
             {"site:upgrade", "site:up"}}) {
        HttpResponse r = run(command);
        EXPECT_EQ(r.status, 403) << command;
        EXPECT_EQ(r.json()["error"], "blocked command: " + word);
        EXPECT_EQ(r.json()["message"], "Dieser Befehl ist nicht erlaubt");
    }
    // The refusals come before anything is started.
    EXPECT_TRUE(joomlaCalls().empty());

    // One command succeeds with blanks around its output, the other prints something and then
    // fails.
    answerJoomla(Json::array(
        {{{"match", {"user:add"}}, {"stdout", "partial"}, {"stderr", "refused"}, {"exit", 3}},
         {{"match", {"extension:list"}}, {"stdout", "\n  ext  \n"}}}));
    HttpResponse listed = run("extension:list");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json()["data"], Json({{"output", "ext"}, {"exit_code", 0}}));

    // Runs of blanks and a tab separate the words. The semicolon and $(id) would mean something to
    // a shell and must arrive as plain text.
    HttpResponse failed = run("user:add  --username eve\t--password s3cr3t;rm --email=$(id)");
    ASSERT_EQ(failed.status, 200) << failed.body;
    // A failing command is still answered with 200, but what it printed is dropped and its status
    // 3 is reported as 1.
    EXPECT_EQ(failed.json()["data"], Json({{"output", ""}, {"exit_code", 1}}));
    ASSERT_EQ(joomlaCalls().size(), 2u);
    // Five separators give six words, and neither the semicolon nor $(id) was interpreted.
    EXPECT_EQ(joomlaCalls()[1]["argv"],
              Json({"user:add", "--username", "eve", "--password", "s3cr3t;rm", "--email=$(id)"}));
    EXPECT_EQ(joomlaCalls()[1]["uid"], ownerOf("/var/www/customers/alice"));
    // The log line may arrive after the answer, so the test waits for it.
    auto logged = agent->waitForLog([](const Json& line) {
        return line.value("msg", "") == "joomla-cli failed" &&
               line.value("args", "").starts_with("user:add");
    });
    ASSERT_TRUE(logged);
    // The word after --password is masked, while the other arguments stay readable.
    EXPECT_EQ((*logged)["args"], "user:add --username eve --password *** --email=$(id)");
    // The whole output of the agent is searched, not just the one line, for any trace of the
    // password.
    EXPECT_THAT(agent->output(), Not(HasSubstr("s3cr3t")));
}

TEST_F(JoomlaRoutesTest, TheScanScoresAFreshInstallationAndHardeningFixesIt) {
    const std::string dir = docRoot("alice");
    const std::string config = dir + "/configuration.php";
    // The state right after an installation: the installer still there, htaccess.txt not yet in
    // use and a configuration.php that its owner can write.
    shell("cd " + dir +
          " && mkdir -p installation administrator && touch htaccess.txt && "
          "chmod 0644 configuration.php && chown -R alice:alice .");
    auto scan = [] {
        HttpResponse r = client->post("/api/v1/joomla/security-scan", where("alice"));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"];
    };
    // The route answers 200 even when single actions fail; those are listed under "errors", so
    // callers look at both lists.
    auto harden = [](const Json& actions) {
        HttpResponse r =
            client->post("/api/v1/joomla/harden", with(where("alice"), {{"actions", actions}}));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "Hardening durchgeführt");
        return r.json()["data"];
    };
    Json fresh = scan();
    // The score agrees with a warning counted as half a pass: (3 + 2 × 0.5) / 7 is 0.571, hence
    // 57.
    EXPECT_EQ(fresh["score"], 57);
    EXPECT_EQ(fresh["pass_count"], 3);
    EXPECT_EQ(fresh["warn_count"], 2);
    EXPECT_EQ(fresh["fail_count"], 2);
    // Seven rows while there is no tmp directory; an existing one adds an eighth, as seen further
    // down.
    ASSERT_EQ(fresh["findings"].size(), 7u);
    EXPECT_EQ(fresh["findings"][0],
              Json({{"check", "configuration.php permissions"},
                    {"status", "warn"},
                    {"detail", "0644 — Owner-Write noch aktiv, empfohlen: 0444"}}));
    // The second row fails because htaccess.txt is there but no .htaccess.
    EXPECT_EQ(fresh["findings"][1]["status"], "fail");
    EXPECT_EQ(fresh["findings"][2]["detail"], "/installation/ existiert noch — sofort löschen");
    EXPECT_EQ(fresh["findings"][6]["check"], "administrator/ .htaccess");

    // An empty list of actions is valid and does nothing.
    EXPECT_EQ(harden(Json::array()), Json({{"applied", Json::array()}, {"errors", Json::array()}}));
    // The third name is misspelt on purpose. It is reported as unknown and does not keep the
    // action after it from running.
    Json applied = harden(
        {"fix_permissions", "remove_installation", "fix_permisions", "remove_htaccess_info"});
    EXPECT_EQ(applied["applied"],
              Json({"fix_permissions", "remove_installation", "remove_htaccess_info"}));
    EXPECT_EQ(applied["errors"], Json({"unknown action: fix_permisions"}));
    Json fixed = scan();
    EXPECT_EQ(fixed["findings"][0]["detail"], "0444 (Joomla-Empfehlung)");
    // The tree held only htaccess.txt before, so the actions have put an .htaccess in place; it
    // has to belong to the customer.
    EXPECT_EQ(fixed["findings"][1]["detail"], ".htaccess aktiv");
    EXPECT_EQ(fixed["findings"][2]["detail"], "Entfernt");
    EXPECT_EQ(ownerOf(dir + "/.htaccess"), ownerOf("/var/www/customers/alice"));

    // The permission rows, in their order.
    for (const auto& [mode, status] :
         std::vector<std::pair<std::string, std::string>>{{"0440", "pass"},
                                                          {"0400", "pass"},
                                                          {"0664", "warn"},
                                                          {"0666", "fail"},
                                                          {"0646", "fail"},
                                                          {"0600", "warn"}}) {
        // The cases follow one order: a mode that lets others write fails (0666, 0646), any other
        // write permission warns (0664, 0600), and a mode without write permission passes (0440,
        // 0400).
        shell("chmod " + mode + " " + config);
        EXPECT_EQ(scan()["findings"][0]["status"], status) << mode;
    }

    // The settings, quoted or not; a world-writable tmp; an empty configuration.php leaves out
    // the three settings.
    shell("chmod 0644 " + config +
          " && sed -i 's/^}$/\\tpublic $ftp_enable = \"1\";\\n"
          "\\tpublic $error_reporting = development;\\n\\tpublic $debug = '\"'1'\"';\\n}/' " +
          config + " && install -d -m 0777 " + dir + "/tmp");
    Json settings = scan();
    // The seven rows from before and the one for tmp, which now exists.
    ASSERT_EQ(settings["findings"].size(), 8u) << settings.dump();
    // Rows 3 to 5 are the three settings. One is in double quotes, one bare and one in single
    // quotes, so every notation has to be read.
    EXPECT_EQ(settings["findings"][3]["status"], "fail");
    EXPECT_EQ(settings["findings"][4]["status"], "warn");
    EXPECT_EQ(settings["findings"][5]["status"], "warn");
    EXPECT_EQ(settings["findings"][7], Json({{"check", "tmp/ permissions"},
                                             {"status", "fail"},
                                             {"detail", "World-writable: 0777"}}));
    // The file is made read-only before the change, the mode that the scan recommends.
    shell("chmod 0444 " + config);
    EXPECT_EQ(harden({"disable_ftp_layer"})["applied"], Json({"disable_ftp_layer"}));
    // The value changes and the double quotes around it stay.
    EXPECT_THAT(fileText(config), HasSubstr("public $ftp_enable = \"0\";"));
    // The read-only mode does not stop the rewrite and is still set afterwards.
    EXPECT_EQ(modeOf(config) & 07777, 0444u);
    EXPECT_EQ(scan()["findings"][3]["status"], "pass");
    shell("truncate -s 0 " + config);
    // Eight rows less the three settings, which an empty file cannot answer.
    EXPECT_EQ(scan()["findings"].size(), 5u);

    // configuration.php a link out of the tree: nothing changes behind it.
    shell(
        "echo 'public $ftp_enable = 1;' > /etc/joomla-conf && chmod 0600 /etc/joomla-conf && "
        "ln -sfn /etc/joomla-conf " +
        config);
    // All three actions would change the file behind the link, by its mode or by its content. Each
    // must report an error of its own.
    Json refused = harden({"fix_permissions", "secure_configuration", "disable_ftp_layer"});
    EXPECT_EQ(refused["applied"], Json::array());
    EXPECT_EQ(refused["errors"].size(), 3u);
    EXPECT_EQ(modeOf("/etc/joomla-conf") & 07777, 0600u);
    EXPECT_EQ(fileText("/etc/joomla-conf"), "public $ftp_enable = 1;\n");
    // The scan does not follow the link either and reports the file as missing.
    EXPECT_EQ(scan()["findings"][0]["detail"], "Datei nicht gefunden");
    // The link must go before SetUp writes configuration.php again, and the directories and files
    // added here would change what later tests find.
    shell("cd " + dir + " && rm -rf configuration.php .htaccess htaccess.txt tmp administrator");
}

// The one-time login route run in this process, so that the restores it leaves pending are the
// ones handleDueJoomlaRestores sees here.
http::Context loginInProcess(const Json& body, FakeRequest& request) {
    // Built once for the process. Only webRoot is set; the other settings keep their defaults.
    static const Config cfg = [] {
        Config c;
        c.webRoot = "/var/www/customers";
        return c;
    }();
    // The request is the caller's and so outlives the context returned from here.
    request.bodyText = body.dump();
    http::Context ctx(http::Method::post, "/api/v1/joomla/autologin", request);
    // The handler is gone after this statement. The pending restore is not, as the tests reach it
    // through joomlaRestores().
    joomla::JoomlaHandler(cfg).GenerateLoginURL(ctx);
    return ctx;
}

TEST_F(JoomlaRoutesTest, AOneTimeLoginStoresOnlyTheTokensDigestAndPlacesTheScriptForTheCustomer) {
    const std::string cms = docRoot("alice") + "/cms";
    // The installation lies in a subdirectory, which makes it possible to see below that the
    // script does not land in the document root's own administrator directory.
    makeJoomlaTree("alice", cms, "alice_j", "alice_u", "alice-pw\"#\\");
    shell("install -d -o alice -g alice " + cms + "/administrator");
    FakeRequest request;
    http::Context ctx = loginInProcess(where("alice", "/cms"), request);
    ASSERT_EQ(ctx.status(), 200) << ctx.responseBody();
    Json data = Json::parse(ctx.responseBody())["data"];
    EXPECT_EQ(data["admin_user"], "admin");
    std::string url = data["redirect_url"];
    // The token is 64 hex digits at the very end of the URL, which is why the last 64 characters
    // can be cut off as the token.
    ASSERT_THAT(url, MatchesRegex("https://localhost/administrator/vx_autologin\\.php\\?vx_token="
                                  "[0-9a-f]{64}"));
    std::string token = url.substr(url.size() - 64);
    // The comparisons are made by the database, so a 1 stands for true: the stored token is the
    // SHA-256 of the one in the link, and the row expires at most 121 seconds from now. The series
    // is the first half of the token.
    EXPECT_EQ(mysqlRoot("SELECT user_id, token = SHA2('" + token +
                        "', 256), series, uastring, "
                        "time > NOW() AND time <= NOW() + INTERVAL 121 SECOND FROM "
                        "alice_j.j_user_keys"),
              "1\t1\t" + token.substr(0, 32) + "\ttamrel-autologin\t1\n");
    const std::string script = cms + "/administrator/vx_autologin.php";
    EXPECT_EQ(fileText(script), joomla::joomlaLoginScript);
    // The script is readable for everyone but belongs to the customer, in whose name it is to run.
    EXPECT_EQ(modeOf(script) & 07777, 0644u);
    EXPECT_EQ(ownerOf(script), ownerOf("/var/www/customers/alice"));
    EXPECT_FALSE(stdfs::exists(docRoot("alice") + "/administrator/vx_autologin.php"));
    // The script is valid PHP.
    EXPECT_EQ(runShell("php -l " + script).status, 0);

    // The login happens late, after the first look: the restore is still pending and writes
    // the real hash back once the file appears, then ends and takes the unused script along.
    auto restores = joomla::joomlaRestores().snapshot();
    // Exactly one login was issued in this process, so the one entry belongs to it.
    ASSERT_EQ(restores.size(), 1u);
    const auto firstLook = restores[0].nextLook;
    // One second early nothing is due. At the time itself the look takes place but finds no
    // restore file, so the entry stays pending.
    joomla::handleDueJoomlaRestores(firstLook - 1s);
    joomla::handleDueJoomlaRestores(firstLook);
    ASSERT_EQ(joomla::joomlaRestores().snapshot().size(), 1u);
    // Stands for what the login script does when the link is used: it puts a temporary password in
    // place and leaves the real hash in a file.
    mysqlRoot("UPDATE alice_j.j_users SET password = 'temporary' WHERE id = 1");
    // restore_after is one second after the epoch, long past, so the hash may be written back at
    // the next look.
    std::ofstream(cms + "/.vx_pw_restore.json")
        << R"({"user_id":1,"original_hash":"$2y$10$real/hash","restore_after":1})";
    // The file is created by the test's own user and must belong to the customer, as if the script
    // had written it.
    shell("chown alice:alice " + cms + "/.vx_pw_restore.json");
    // The times are passed in, so a minute goes by without waiting.
    joomla::handleDueJoomlaRestores(firstLook + 60s);
    // The hash holds dollar signs and a slash, which have to reach the database unchanged.
    EXPECT_EQ(mysqlRoot("SELECT password FROM alice_j.j_users WHERE id = 1"), "$2y$10$real/hash\n");
    EXPECT_FALSE(stdfs::exists(cms + "/.vx_pw_restore.json"));
    EXPECT_TRUE(joomla::joomlaRestores().snapshot().empty());
    EXPECT_FALSE(stdfs::exists(script));

    // A link never used: the restore ends with the window, quietly, and removes the script.
    ASSERT_EQ(loginInProcess(where("alice", "/cms"), request).status(), 200);
    ASSERT_TRUE(stdfs::exists(script));
    // The time of issue is found by going back from the first look. The earlier restore has ended,
    // so the entry at 0 is the new one.
    const auto issued =
        joomla::joomlaRestores().snapshot().at(0).nextLook - joomla::joomlaRestoreFirstLook;
    // One second before the window closes the script is still there; at the end of the window both
    // the script and the entry go.
    joomla::handleDueJoomlaRestores(issued + joomla::joomlaRestoreWindow - 1s);
    EXPECT_TRUE(stdfs::exists(script));
    joomla::handleDueJoomlaRestores(issued + joomla::joomlaRestoreWindow);
    EXPECT_TRUE(joomla::joomlaRestores().snapshot().empty());
    EXPECT_FALSE(stdfs::exists(script));
}

TEST_F(JoomlaRoutesTest, AOneTimeLoginRefusesWithoutASuperUserOrThroughALink) {
    FakeRequest request;
    // Takes away bob's only super user while the user itself stays.
    mysqlRoot("DELETE FROM bob_j.j_user_usergroup_map WHERE group_id = 8");
    http::Context none = loginInProcess(where("bob"), request);
    EXPECT_EQ(none.status(), 500);
    EXPECT_EQ(Json::parse(none.responseBody())["message"], "Kein Super-User gefunden");
    // The tables are filled once for the suite, so the row has to be put back for the rest of this
    // test and for later ones.
    mysqlRoot("INSERT INTO bob_j.j_user_usergroup_map VALUES (1, 8)");

    // administrator/ is a link out of the tree: nothing is written behind it.
    shell("mkdir -p /etc/joomla-elsewhere && ln -sfn /etc/joomla-elsewhere " + docRoot("bob") +
          "/administrator");
    http::Context linked = loginInProcess(where("bob"), request);
    EXPECT_EQ(linked.status(), 500);
    // There is a super user again, so this failure comes from writing the script and not from the
    // lookup.
    EXPECT_EQ(Json::parse(linked.responseBody())["message"],
              "SSO-Script konnte nicht geschrieben werden");
    EXPECT_FALSE(stdfs::exists("/etc/joomla-elsewhere/vx_autologin.php"));
    // A login that failed leaves no restore behind. This relies on the other login test having
    // ended its own.
    EXPECT_TRUE(joomla::joomlaRestores().snapshot().empty());
}

TEST_F(JoomlaRoutesTest, ACoreUpdateKeepsTheNewestSnapshotInRootsOwnDirectory) {
    const std::string snapshots = "/var/www/customers/alice/.joomla-snapshots";
    // An empty version means that there is no update.
    answerJoomla(
        Json::array({{{"match", {"core:check-updates"}}, {"stdout", R"({"version":""})"}}}));
    HttpResponse current = client->post("/api/v1/joomla/update-core", where("alice"));
    ASSERT_EQ(current.status, 200) << current.body;
    EXPECT_EQ(current.json()["data"],
              Json({{"joomla_version", "5.2.3"}, {"output", "Joomla is already up to date"}}));
    EXPECT_EQ(current.json()["message"], "Bereits aktuell");
    // Without an update no snapshot is taken, and not even the directory is created.
    EXPECT_FALSE(stdfs::exists(snapshots));

    // The directory is made by root with mode 0700, as the agent would keep it, and holds an old
    // snapshot that the new one must replace.
    shell("mkdir -m 0700 " + snapshots + " && touch " + snapshots +
          "/pre-core-update-20200101-000000.sql.gz");
    // The check for updates fails this time, which does not stop the update from being run.
    answerJoomla(Json::array({{{"match", {"core:check-updates"}}, {"exit", 1}},
                              {{"match", {"core:update"}}, {"stdout", "Updated\n"}}}));
    HttpResponse updated = client->post("/api/v1/joomla/update-core", where("alice"));
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["message"], "Core aktualisiert");
    EXPECT_EQ(updated.json()["data"]["output"], "Updated");
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(snapshots)) {
        left.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(left.size(), 1u);
    // The year 2020 of the old snapshot fits this prefix as well, so the next line rules out that
    // it is the old file that stayed.
    EXPECT_THAT(left[0], StartsWith("pre-core-update-2"));
    EXPECT_NE(left[0], "pre-core-update-20200101-000000.sql.gz");
    // The snapshot is a real gzip dump of the tables and not an empty file.
    EXPECT_THAT(gunzip(fileText(snapshots + "/" + left[0])).value_or(""),
                HasSubstr("CREATE TABLE `j_template_styles`"));
    // The snapshot belongs to the customer but its directory to root with mode 0700, so the
    // customer cannot put anything into it.
    EXPECT_EQ(ownerOf(snapshots + "/" + left[0]), ownerOf("/var/www/customers/alice"));
    EXPECT_EQ(ownerOf(snapshots), 0u);
    EXPECT_EQ(modeOf(snapshots) & 07777, 0700u);

    answerJoomla(Json::array({{{"match", {"core:update"}}, {"stderr", "no way"}, {"exit", 1}}}));
    HttpResponse failed = client->post("/api/v1/joomla/update-core", where("alice"));
    EXPECT_EQ(failed.status, 500);
    // The error joins the exit status and the command's error output.
    EXPECT_EQ(failed.json()["error"], "joomla-cli: exit status 1: no way");
}

TEST_F(JoomlaRoutesTest, ASnapshotDirectoryTheCustomerMadeIsNeverWrittenByRoot) {
    // bob owns the directory and fills it with links to a root file under the names that a
    // snapshot would get in this second and the three after it. The request may fall into any of
    // these four seconds and still meet a link.
    shell(
        "runuser -u bob -- mkdir -m 0777 /var/www/customers/bob/.joomla-snapshots && "
        "echo keep > /etc/precious && for s in $(seq 0 3); do ln -s /etc/precious "
        "/var/www/customers/bob/.joomla-snapshots/pre-core-update-$(date +%Y%m%d-%H%M%S -d "
        "\"+$s sec\").sql.gz; done");
    HttpResponse r = client->post("/api/v1/joomla/update-core", where("bob"));
    // The update itself goes through; what counts is that neither the content nor the owner of the
    // linked file changed.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText("/etc/precious"), "keep\n");
    EXPECT_EQ(ownerOf("/etc/precious"), 0u);
}

TEST_F(JoomlaRoutesTest, UninstallRemovesJoomlaOnlyAndNeverFollowsALink) {
    const std::string dir = docRoot("alice") + "/site";
    makeJoomlaTree("alice", dir, "alice_j", "alice_u", "x");
    // The cache directory and .htaccess are links to root's files, and mine.txt is a file that
    // does not belong to Joomla.
    shell("mkdir -p /etc/keepdir && touch /etc/keepdir/file && cd " + dir +
          " && mkdir -p administrator/x images && touch index.php robots.txt robots.txt.dist "
          "mine.txt && ln -s /etc/keepdir cache && ln -s /etc/keepdir/file .htaccess && "
          "chown -R -h alice:alice " +
          dir);
    HttpResponse r = uninstall(where("alice", "/site"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Joomla entfernt");
    // symlink_status looks at the entry itself. Without it a link left behind would be judged by
    // its target and a broken one would count as gone.
    for (const char* gone : {"administrator", "cli", "images", "libraries", "cache", ".htaccess",
                             "configuration.php", "index.php", "robots.txt.dist"}) {
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir + "/" + gone))) << gone;
    }
    // robots.txt stays, as the customer may have changed it, while robots.txt.dist is removed with
    // the rest.
    EXPECT_TRUE(stdfs::exists(dir + "/robots.txt"));
    EXPECT_TRUE(stdfs::exists(dir + "/mine.txt"));
    // The links were removed and the file they led to was not.
    EXPECT_TRUE(stdfs::exists("/etc/keepdir/file"));

    // A link on the way to the installation: nothing behind it is removed.
    shell("mkdir -p /etc/keepdir/libraries && ln -s /etc/keepdir " + docRoot("alice") + "/linked");
    // The answer is 200 although nothing was removed; the log line checked below is where the
    // failure shows.
    EXPECT_EQ(uninstall(where("alice", "/linked")).status, 200);
    // "libraries" is a name that an uninstall removes, so it would be gone if the link had been
    // followed.
    EXPECT_TRUE(stdfs::exists("/etc/keepdir/libraries"));
    EXPECT_TRUE(agent->waitForLog("failed to remove joomla dir"));
}

TEST_F(JoomlaRoutesTest, PackagesInstallFromTheCustomersOwnFilesOnly) {
    const std::string package = "/var/www/customers/alice/upload/ext.zip";
    // The upload is made as alice, so that she owns both the directory and the package.
    shell("runuser -u alice -- sh -c 'mkdir -p /var/www/customers/alice/upload && echo PK > " +
          package + "'");
    auto install = [](const std::string& path) {
        return client->post("/api/v1/joomla/extension/install",
                            with(where("alice"), {{"path", path}}));
    };
    // The body names an installation but no source for the package.
    HttpResponse none = client->post("/api/v1/joomla/extension/install", where("alice"));
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.json()["error"], "url or path required");
    shell("ln -s /etc/shadow /var/www/customers/alice/upload/link.zip");
    // A file outside the home, a link to it, a missing file and the directory of another customer.
    // All get the same error, with the path as it was sent.
    for (const std::string refused :
         {"/etc/shadow", "/var/www/customers/alice/upload/link.zip",
          "/var/www/customers/alice/upload/none.zip", "/var/www/customers/bob/public_html"}) {
        HttpResponse r = install(refused);
        EXPECT_EQ(r.status, 400) << refused;
        EXPECT_EQ(r.json()["error"], "package file not found: " + refused);
    }
    EXPECT_TRUE(joomlaCalls().empty());

    answerJoomla(Json::array({{{"match", {"extension:install"}}, {"stdout", "Installed\n"}}}));
    HttpResponse done = install(package);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json()["data"]["output"], "Installed");
    ASSERT_EQ(joomlaCalls().size(), 1u);
    // The command is given a copy in the site's own tmp directory, under the package's name.
    EXPECT_EQ(joomlaCalls()[0]["argv"],
              Json({"extension:install", "--path=" + docRoot("alice") + "/tmp/ext.zip"}));
    // The copy is removed after a success, while the customer's upload stays.
    EXPECT_FALSE(stdfs::exists(docRoot("alice") + "/tmp/ext.zip"));
    EXPECT_TRUE(stdfs::exists(package));

    answerJoomla(Json::array({{{"match", {"extension:install"}}, {"stderr", "bad"}, {"exit", 1}}}));
    HttpResponse failed = install(package);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["message"], "Extension-Installation fehlgeschlagen");
    // After a failure the copy is still there, and it belongs to the customer and not to root.
    EXPECT_EQ(ownerOf(docRoot("alice") + "/tmp/ext.zip"), ownerOf("/var/www/customers/alice"));
}

}  // namespace
}  // namespace tamrel::test
