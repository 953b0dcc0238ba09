// Database imports over SSH against a real sshd on loopback, sshpass, and a second mariadbd as
// the source server, which the remote mysqldump reaches through the login's own ~/.my.cnf. Every
// program the agent starts for an import is logged by a wrapper first on its PATH, so the tests
// see each argument list and the key file's mode while it exists.
#include <glob.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/split.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/ssh_server.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Passing this socket to mysqlRoot selects the source server; calls without it go to the server
// the agent imports into.
constexpr const char* sourceSocket = "/run/mysqld-source/mysqld.sock";
constexpr const char* wrapperDir = "/run/import-ssh-bin";
constexpr const char* argvLog = "/run/import-ssh-argv.log";
constexpr const char* knownHosts = "/var/lib/tamrel/known_hosts";
constexpr const char* clientKey = "/run/import-ssh-keys/client";
// The public half of this key is given to no login, so sshd turns it away although the key itself
// is valid.
constexpr const char* strangerKey = "/run/import-ssh-keys/stranger";
// The space, dollar sign and both kinds of quotes would be changed or split if the password ever
// passed through a shell unquoted.
constexpr const char* password = "Old pass $1'\"x";
// The login shell of "hostile": whatever it is asked to run, it prints the dump in
// /run/hostile-dump.sql, as a source server under the customer's control may.
constexpr const char* hostileShell = "/usr/local/bin/hostile-dump-shell";

// Without -w0, base64 would break its output into lines; one unbroken line serves both as a JSON
// value and as a text to search the logs for.
std::string base64File(const std::string& path) {
    return runShell("base64 -w0 '" + path + "'").output;
}

// The key files the agent has left in the temporary directory.
std::vector<std::string> leftKeyFiles() {
    glob_t found{};
    std::vector<std::string> paths;
    // With no match glob returns a non-zero code, so the result is an empty list. The zeroed
    // struct can be given to globfree in either case.
    if (::glob("/tmp/dbimport-key-*", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    return paths;
}

// Puts a wrapper for `program` on the agent's PATH that logs its arguments (and, after "-i", the
// mode of that file) before it runs the real one. The entry goes out in one write, since ssh and
// mysql run at the same time and log to the same file.
void wrap(const std::string& program) {
    // The wrapper collects its whole entry in a variable: for "ssh -i /tmp/k host" that is this
    // line followed by "key mode 600". It then execs the real program by its full path, since a
    // lookup on PATH would find the wrapper again. Through exec the program's exit status reaches
    // the agent unchanged. The stream is a temporary, so the script is closed and complete before
    // the chmod.
    std::ofstream(std::string(wrapperDir) + "/" + program)
        << "#!/bin/sh\n"
           "line=\"$(printf '%s' \""
        << program
        << "\"; printf ' %s' \"$@\"; echo; prev=\n"
           "  for a; do [ \"$prev\" = -i ] && stat -c 'key mode %a' \"$a\"; prev=$a; done)\"\n"
           "printf '%s\\n' \"$line\" >> "
        << argvLog << "\nexec /usr/bin/" << program << " \"$@\"\n";
    shell(fmt::format("chmod 0755 {}/{}", wrapperDir, program));
}

// Both database servers, the logins, the sshds and the agent are set up once, and databases and
// recorded host keys carry over from test to test. That is why some tests create shop and blog
// only if they do not exist yet.
class ImportSSHTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startMariaDBAt("/var/lib/mysql-source", sourceSocket);
        // The rows hold a quote and a newline, which a dump has to escape, and the trigger and
        // procedure check that more than tables is carried over. The dumper account gets rights on
        // shop and blog only, plus mysql.proc, where the server keeps the procedure bodies that
        // mysqldump reads.
        mysqlRoot(
            "CREATE DATABASE shop; "
            "CREATE TABLE shop.items (id INT PRIMARY KEY, name TEXT); "
            "INSERT INTO shop.items VALUES (1, 'it''s'), (2, 'line\\nbreak'); "
            "CREATE TABLE shop.audit (n INT); "
            "CREATE TRIGGER shop.count_items AFTER INSERT ON shop.items "
            "FOR EACH ROW INSERT INTO shop.audit VALUES (NEW.id); "
            "CREATE PROCEDURE shop.item_count() SELECT COUNT(*) FROM shop.items; "
            "CREATE DATABASE blog; CREATE TABLE blog.posts (title TEXT); "
            "INSERT INTO blog.posts VALUES ('hello'); "
            "CREATE USER dumper@localhost IDENTIFIED BY 'dump-pw'; "
            "GRANT SELECT, LOCK TABLES, SHOW VIEW, TRIGGER, EVENT ON shop.* TO dumper@localhost; "
            "GRANT SELECT, LOCK TABLES, SHOW VIEW, TRIGGER, EVENT ON blog.* TO dumper@localhost; "
            "GRANT SELECT ON mysql.proc TO dumper@localhost",
            sourceSocket);

        shell("install -d -m 0700 /run/import-ssh-keys");
        makeSSHKeyPair(clientKey);
        makeSSHKeyPair(strangerKey);
        std::ofstream(hostileShell) << "#!/bin/sh\ncat /run/hostile-dump.sql\n";
        shell(std::string("chmod 0755 ") + hostileShell);
        addSSHLogin("olddb", password, {std::string(clientKey) + ".pub"});
        // Whatever command the agent sends for this login goes to the hostile shell, so a test
        // decides what the "dump" contains by writing /run/hostile-dump.sql.
        addSSHLogin("hostile", password, {std::string(clientKey) + ".pub"}, hostileShell);
        // The old server's own client settings: how its mysqldump reaches the source database.
        std::ofstream("/home/olddb/.my.cnf") << "[client]\nuser=dumper\npassword=dump-pw\n"
                                             << "socket=" << sourceSocket << "\n";
        shell("chown olddb: /home/olddb/.my.cnf && chmod 0600 /home/olddb/.my.cnf");
        startSSHServer("source", {22, 2222});
        // A server of its own, so that changing its host key leaves the key recorded for ports 22
        // and 2222 valid for the other tests.
        startSSHServer("rotating", {2223});

        shell(std::string("install -d ") + wrapperDir);
        for (const char* program : {"ssh", "sshpass", "mysql"}) wrap(program);
        // The first match on PATH wins, so the wrappers have to come before the inherited
        // directories, which stay for the other programs the agent runs.
        startAgent({.env = {{"PATH", fmt::format("{}:{}", wrapperDir, std::getenv("PATH"))}}});
    }

    // Each test starts without a log, so its checks see only calls made since then; -f covers the
    // case that none was written yet.
    void SetUp() override { shell(std::string("rm -f ") + argvLog); }

    static HttpResponse import(const Json& body) {
        return client->send(
            {.method = "POST", .path = "/api/v1/databases/import-ssh", .json = body});
    }

    // The body of a valid key login. Tests copy it and change single fields, so that a refusal can
    // be put down to the field changed.
    static Json keyLogin(const std::string& db, const std::string& user, int port) {
        return {{"db_name", db},
                {"source_host", "127.0.0.1"},
                {"source_port", port},
                {"source_user", user},
                {"ssh_key_b64", base64File(clientKey)}};
    }

    // The import leaves no key file behind, and no secret in any argument list or log line.
    static void expectNoTraces() {
        EXPECT_THAT(leftKeyFiles(), testing::IsEmpty());
        std::string argv = fileText(argvLog);
        std::string logs = agent->output();
        std::string keyText = fileText(clientKey);
        // The third line: the first one after the header is alike in every such key.
        size_t third = keyText.find('\n', keyText.find('\n') + 1) + 1;
        std::string keyLine = keyText.substr(third, 40);
        // The key is searched for in two forms, as base64 the way the request carries it and as a
        // piece of the decoded file, since either could leak.
        for (const std::string& secret : {std::string(password), base64File(clientKey), keyLine}) {
            EXPECT_THAT(argv, Not(HasSubstr(secret)));
            EXPECT_THAT(logs, Not(HasSubstr(secret)));
        }
    }
};

TEST_F(ImportSSHTest, ImportsWithAKeyAndWithAPasswordAndRecordsTheHostOnFirstContact) {
    mysqlRoot("CREATE DATABASE IF NOT EXISTS shop; CREATE DATABASE IF NOT EXISTS blog");
    std::string hostKey = sshHostKey("source");
    std::string lookUp = fmt::format("ssh-keygen -F '[127.0.0.1]:2222' -f {}", knownHosts);
    // The import below can only be shown to record the host if it is unknown now, so this test has
    // to run before others that contact port 2222.
    EXPECT_NE(runShell(lookUp).status, 0) << "recorded before the first contact";

    HttpResponse byKey = import(keyLogin("shop", "olddb", 2222));
    ASSERT_EQ(byKey.status, 200) << byKey.body;
    EXPECT_EQ(byKey.json()["message"], "Datenbank importiert");
    EXPECT_EQ(byKey.json()["error"], nullptr);
    // The client's batch output prints the newline inside the second name as a backslash and an n,
    // so each row stays on one line.
    EXPECT_EQ(mysqlRoot("SELECT id, name FROM shop.items ORDER BY id"),
              "1\tit's\n2\tline\\nbreak\n");
    EXPECT_EQ(mysqlRoot("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                        "WHERE TRIGGER_SCHEMA = 'shop'"),
              "count_items\n");
    EXPECT_EQ(mysqlRoot("SELECT ROUTINE_NAME FROM information_schema.ROUTINES "
                        "WHERE ROUTINE_SCHEMA = 'shop'"),
              "item_count\n");
    std::string calls = fileText(argvLog);
    EXPECT_THAT(calls, HasSubstr("\nkey mode 600\n"));
    // The local client loads as the database's loading account, its password in an option file.
    EXPECT_THAT(calls, ::testing::ContainsRegex("\nmysql --defaults-file=/tmp/dbload-[^ ]+\\.cnf "
                                                "--binary-mode --sandbox shop\n"));
    // One row for the trigger and one for the procedure. Both must belong to the loading account,
    // because a definer carried over from the dump would let them run with that account's rights.
    EXPECT_EQ(mysqlRoot("SELECT DEFINER FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
                        "'shop' UNION ALL SELECT DEFINER FROM information_schema.ROUTINES WHERE "
                        "ROUTINE_SCHEMA = 'shop'"),
              "tamrel_load_shop@localhost\ntamrel_load_shop@localhost\n");
    EXPECT_THAT(calls, Not(HasSubstr("sshpass")));
    EXPECT_THAT(runShell(lookUp).output, HasSubstr(hostKey.substr(hostKey.find(' ') + 1)));
    expectNoTraces();

    // By password: a port outside 1 to 65535 means 22, a host key seen for the first time there.
    shell(std::string("rm -f ") + argvLog);
    HttpResponse byPassword = import({{"db_name", "blog"},
                                      {"source_host", "127.0.0.1"},
                                      {"source_port", 70000},
                                      {"source_user", "olddb"},
                                      {"ssh_password", password}});
    ASSERT_EQ(byPassword.status, 200) << byPassword.body;
    EXPECT_EQ(mysqlRoot("SELECT title FROM blog.posts"), "hello\n");
    // With -e sshpass takes the password from its environment, which keeps it out of the argument
    // list. The same line shows that 70000 became port 22.
    EXPECT_THAT(fileText(argvLog), HasSubstr("sshpass -e ssh -p 22 "));
    // For port 22 known_hosts holds the bare address; the form with brackets and a port is used
    // for other ports only.
    EXPECT_EQ(runShell(fmt::format("ssh-keygen -F 127.0.0.1 -f {}", knownHosts)).status, 0);
    expectNoTraces();

    // With both, only the key is used: the wrong password never reaches sshpass.
    shell(std::string("rm -f ") + argvLog);
    Json both = keyLogin("blog", "olddb", 2222);
    both["ssh_password"] = "wrong";
    // The wrong password would make the import fail if it were tried. This loads blog a second
    // time, over the table that is already there.
    EXPECT_EQ(import(both).status, 200);
    EXPECT_THAT(fileText(argvLog), Not(HasSubstr("sshpass")));
}

TEST_F(ImportSSHTest, EachFailingSideAnswersWithItsOwnStatusAndLeavesNoKeyFile) {
    // Created on the agent's server only, so an import of it gets past the local side and fails on
    // the source, which has no such database.
    mysqlRoot("CREATE DATABASE failing");
    struct Case {
        std::string what;
        Json body;
        int status;
        std::string errorStart;
        std::string said;
    };
    Json wrongPassword = {{"db_name", "failing"},
                          {"source_host", "127.0.0.1"},
                          {"source_user", "olddb"},
                          {"ssh_password", "not the password"}};
    Json strangerLogin = keyLogin("failing", "olddb", 2222);
    strangerLogin["ssh_key_b64"] = base64File(strangerKey);
    Json notOnSource = keyLogin("failing", "olddb", 2222);
    // This name exists on neither server, so the dump has nothing to send either; the answer
    // expected is still the local client's error.
    Json noLocalDatabase = keyLogin("not_here", "olddb", 2222);
    Json noServer = keyLogin("failing", "olddb", freePort());
    // The prefix "mysqldump" stands for the whole remote side: 5 is sshpass reporting a wrong
    // password, 255 is ssh's own failure, and 2 is the exit status of mysqldump passed on by ssh.
    // These answer 502, while a failure of the local client answers 500. An empty last text
    // matches any error.
    for (const Case& c : {
             Case{"wrong password", wrongPassword, 502, "mysqldump: exit status 5: ", ""},
             Case{"key not admitted", strangerLogin, 502,
                  "mysqldump: exit status 255: ", "Permission denied"},
             Case{"database missing on the source", notOnSource, 502,
                  "mysqldump: exit status 2: ", "'failing'"},
             Case{"nothing listening", noServer, 502,
                  "mysqldump: exit status 255: ", "Connection refused"},
             Case{"database missing here", noLocalDatabase, 500,
                  "mysql: exit status 1: ", "Unknown database 'not_here'"},
         }) {
        HttpResponse r = import(c.body);
        EXPECT_EQ(r.status, c.status) << c.what << r.body;
        std::string error = r.json()["error"].get<std::string>();
        EXPECT_THAT(error, StartsWith(c.errorStart)) << c.what;
        EXPECT_THAT(error, HasSubstr(c.said)) << c.what;
        EXPECT_EQ(r.json()["message"],
                  c.status == 502 ? "mysqldump fehlgeschlagen" : "MySQL-Import fehlgeschlagen")
            << c.what;
        // Checked after every case, since each failure ends the import at a different point and
        // the key file has to be gone from all of them.
        expectNoTraces();
    }
}

TEST_F(ImportSSHTest, ClientCommandsInTheSourcesDumpRunNothing) {
    mysqlRoot("CREATE DATABASE target");
    // Two spellings of the mysql client's command that runs a shell command. Each has its own
    // marker file, so a failure shows which one ran.
    for (std::string command : {"\\! touch /tmp/pwned-bang", "system touch /tmp/pwned-system"}) {
        // The table is created only if missing because both rounds load into the same database.
        // The stream closes at the end of the statement, so the file is complete before the import
        // reads it.
        std::ofstream("/run/hostile-dump.sql") << "CREATE TABLE IF NOT EXISTS before_cmd (i INT);\n"
                                               << command << "\nSELECT 1;\n";
        HttpResponse r = import(keyLogin("target", "hostile", 2222));
        // The load has to stop with an error at the command; skipping it and reporting success
        // would not pass.
        EXPECT_EQ(r.status, 500) << command << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("mysql: exit status 1: "));
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-bang"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-system"));
    expectNoTraces();
}

TEST_F(ImportSSHTest, ASourcesDumpGetsNoMoreThanItsDatabasesRights) {
    mysqlRoot("CREATE DATABASE own_db; CREATE USER own_user@localhost IDENTIFIED BY 'pw'");
    // Loading accounts are left out of the comparison because an import may add one. Priv is the
    // column in which MariaDB keeps an account's global rights, so a raised right shows even when
    // no account was added.
    const std::string accounts =
        "SELECT User, Host, Priv FROM mysql.global_priv WHERE User NOT "
        "LIKE 'tamrel\\_load\\_%' ORDER BY User, Host; SHOW DATABASES";
    const std::string before = mysqlRoot(accounts);
    // Three ways out of the database being loaded: a grant to an existing account, a direct write
    // to the table of rights, and a switch to another database before creating a table.
    for (std::string sql : {"GRANT ALL PRIVILEGES ON *.* TO own_user@localhost;",
                            "UPDATE mysql.global_priv SET Priv = '{}' WHERE User = 'root';",
                            "USE mysql;\nCREATE TABLE pwned (i INT);"}) {
        std::ofstream("/run/hostile-dump.sql") << sql << "\n";
        HttpResponse r = import(keyLogin("own_db", "hostile", 2222));
        EXPECT_EQ(r.status, 500) << sql << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("denied")) << sql;
        // Compared with the same first reading in every round, so a change made by one statement
        // cannot become the baseline for the next.
        EXPECT_EQ(mysqlRoot(accounts), before) << sql;
    }
    expectNoTraces();
}

TEST_F(ImportSSHTest, AChangedHostKeyIsRefused) {
    mysqlRoot("CREATE DATABASE IF NOT EXISTS shop");
    // This first import records the host key. Without it the new key would be seen for the first
    // time below and accepted.
    ASSERT_EQ(import(keyLogin("shop", "olddb", 2223)).status, 200);
    rotateSSHHostKey("rotating", 2223);
    Json byPassword = {{"db_name", "shop"},
                       {"source_host", "127.0.0.1"},
                       {"source_port", 2223},
                       {"source_user", "olddb"},
                       {"ssh_password", password}};
    // Both kinds of login are tried, since the password goes through sshpass and the host check
    // has to hold there as well.
    for (const Json& body : {keyLogin("shop", "olddb", 2223), byPassword}) {
        HttpResponse r = import(body);
        EXPECT_EQ(r.status, 502) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    HasSubstr("REMOTE HOST IDENTIFICATION HAS CHANGED"));
        expectNoTraces();
    }
}

TEST_F(ImportSSHTest, BadInputIsRefusedBeforeAnythingRuns) {
    mysqlRoot("CREATE DATABASE guarded");
    std::string grantsBefore = mysqlRoot("SELECT COUNT(*) FROM mysql.global_priv");
    Json base = keyLogin("guarded", "olddb", 2222);
    // Copies the base body for each call, so every case differs from a valid request in one field
    // and the changes do not add up.
    auto with = [&](const std::string& key, Json value) {
        Json body = base;
        body[key] = std::move(value);
        return body;
    };
    Json noCredential = base;
    noCredential.erase("ssh_key_b64");
    struct Case {
        Json body;
        int status;
        Json error;
        std::string message;
    };
    // A null error means that only the status and the message are compared. The values starting
    // with -oProxyCommand would be read by ssh as an option that runs a command, not as a user or
    // host; the first would create /tmp/x, which is looked for at the end.
    for (const Case& c : {
             Case{with("source_port", "2222"), 400, nullptr, "Ungültige Anfrage"},
             Case{with("db_name", ""), 400, nullptr, "Ungültige Anfrage"},
             Case{with("db_name", "bad-name"), 400, "invalid db_name", "Ungültiger Datenbankname"},
             Case{with("db_name", "mysql"), 403, "system database",
                  "Zugriff auf Systemdatenbanken nicht erlaubt"},
             Case{with("source_user", "-oProxyCommand=touch /tmp/x"), 400, "invalid source",
                  "Ungültiger Quell-Benutzer oder -Host"},
             Case{with("source_host", "-oProxyCommand=touch"), 400, "invalid source",
                  "Ungültiger Quell-Benutzer oder -Host"},
             Case{with("ssh_key_b64", "not base64!"), 400, "invalid base64 for ssh_key_b64", ""},
             Case{noCredential, 400, "ssh_password or ssh_key_b64 required", ""},
         }) {
        HttpResponse r = import(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        if (!c.error.is_null()) {
            EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        }
        EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
    }
    Json emptyPassword = noCredential;
    emptyPassword["ssh_password"] = "";
    // An empty password counts as none given, so the answer is the same as when both credentials
    // are absent.
    EXPECT_EQ(import(emptyPassword).json()["error"], "ssh_password or ssh_key_b64 required");
    // The agent's periodic sweep of leftover loading accounts may query the server meanwhile;
    // nothing of an import may have run.
    for (std::string_view line : text::splitOn(fileText(argvLog), '\n')) {
        // Lines with the sweep's LIKE pattern are skipped. In this literal four backslashes stand
        // for two, which is how the pattern appears in the logged argument.
        if (line.empty() || line.find("tamrel\\\\_load\\\\_%") != std::string_view::npos) continue;
        ADD_FAILURE() << "ran: " << line;
    }
    EXPECT_THAT(leftKeyFiles(), testing::IsEmpty());
    // An import that had got as far as making its loading account would have raised this count.
    EXPECT_EQ(mysqlRoot("SELECT COUNT(*) FROM mysql.global_priv"), grantsBefore);
    EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
}

}  // namespace
}  // namespace tamrel::test
