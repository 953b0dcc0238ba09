/*
 * Servers are launched through the shell in the background, then polled with a real client query
 * until one succeeds, so a start function that passes leaves a server ready for SQL. The query
 * helpers run the command-line clients through exec::run and need the matching server up first.
 * The two administrator helpers turn a failed statement into a test failure, while mysqlAs and
 * psqlAs hand the result back, so a test can also check that a login or statement is refused.
 */
#include "support/database_servers.hpp"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

namespace {

using namespace std::chrono_literals;

bool answers(const std::vector<std::string>& argv) {
    auto run = exec::run(argv, {.capture = exec::Capture::none});
    return run && run->ok();
}

// The agent's own environment with `extra` on top.
std::vector<std::string> environmentWith(std::vector<std::string> extra) {
    // The additions stay ahead of the inherited entries because getenv takes the first match: an
    // MYSQL_PWD already set in the test's environment does not override the one given here.
    for (char** e = environ; *e != nullptr; ++e) extra.emplace_back(*e);
    return extra;
}

}  // namespace

void startMariaDB() {
    // The "&" stands inside the last braces so that only mariadbd goes to the background; the
    // directory and the initialisation are finished before it starts.
    shell(
        "install -d -o mysql -g mysql /run/mysqld && "
        "{ [ -d /var/lib/mysql/mysql ] || mariadb-install-db --user=mysql >/dev/null; } && "
        "{ mariadbd --user=mysql --skip-networking </dev/null >/var/log/mariadbd.test.log "
        "2>&1 & }");
    // The log's tail is read only when the wait fails. ASSERT_TRUE leaves just this function, so a
    // caller carries on unless it checks for a fatal failure.
    ASSERT_TRUE(wait::until(
        120s,
        [] {
            return answers({"mariadb", "-e", "SELECT 1"});
        },
        100ms))
        << runShell("tail -n 20 /var/log/mariadbd.test.log").output;
}

void startMariaDBAt(const std::string& dataDir, const std::string& socket) {
    // The socket's directory also holds the pid file, so a second server needs a socket outside
    // the first one's directory. A data directory /srv/db2 logs to /srv/db2.test.log, beside the
    // data.
    std::string runDir = std::filesystem::path(socket).parent_path();
    std::string log = dataDir + ".test.log";
    // The doubled braces come out of fmt as the shell's single ones. --no-defaults keeps the
    // host's option files from applying to this server, and mariadbd accepts it only as its first
    // option.
    shell(
        fmt::format("install -d -o mysql -g mysql '{0}' && "
                    "{{ [ -d '{1}/mysql' ] || mariadb-install-db --user=mysql --datadir='{1}' "
                    "--auth-root-authentication-method=socket >/dev/null; }} && "
                    "{{ mariadbd --no-defaults --user=mysql --datadir='{1}' --socket='{2}' "
                    "--pid-file='{0}/mariadbd.pid' --skip-networking </dev/null >'{3}' 2>&1 & }}",
                    runDir, dataDir, socket, log));
    ASSERT_TRUE(wait::until(
        120s,
        [&] {
            return answers({"mariadb", "-S", socket, "-e", "SELECT 1"});
        },
        100ms))
        << runShell("tail -n 20 '" + log + "'").output;
}

void startPostgreSQL() {
    shell("pg_ctlcluster 15 main start");
    ASSERT_TRUE(wait::until(120s, [] {
        return answers({"sudo", "-u", "postgres", "psql", "-qAt", "-c", "SELECT 1"});
    }));
}

std::string mysqlRoot(const std::string& sql, const std::string& socket) {
    std::vector<std::string> argv = {"mariadb", "-N", "-B", "-e", sql};
    if (!socket.empty()) argv.insert(argv.begin() + 1, "--socket=" + socket);
    auto run = exec::run(argv);
    // EXPECT_TRUE does not return, so after a failed statement the caller still gets whatever
    // output was captured, or an empty string when the client could not be run.
    EXPECT_TRUE(run && run->ok()) << sql << "\n" << (run ? run->err : run.error().text());
    return run ? run->out : "";
}

exec::RunResult mysqlAs(const std::string& user, const std::string& password,
                        const std::string& database, const std::string& sql) {
    std::vector<std::string> argv = {"mariadb", "--user=" + user, "-N", "-B", "-e", sql};
    if (!database.empty()) argv.push_back(database);
    auto run = exec::run(argv, {.env = environmentWith({"MYSQL_PWD=" + password})});
    return run ? std::move(*run) : exec::RunResult{.err = run.error().text()};
}

std::string psqlSuperuser(const std::string& sql, const std::string& database) {
    // The client starts in "/" because the postgres user may be unable to enter the test's working
    // directory. -X skips psqlrc, which could alter the output.
    auto run = exec::run({"sudo", "-u", "postgres", "psql", "-X", "-qAt", "-v", "ON_ERROR_STOP=1",
                          "-d", database, "-c", sql},
                         {.workDir = "/"});
    EXPECT_TRUE(run && run->ok()) << sql << "\n" << (run ? run->err : run.error().text());
    return run ? run->out : "";
}

exec::RunResult psqlAs(const std::string& role, const std::string& password,
                       const std::string& database, const std::string& sql) {
    auto run = exec::run({"psql", "-X", "-qAt", "-h", "127.0.0.1", "-U", role, "-d", database, "-v",
                          "ON_ERROR_STOP=1", "-c", sql},
                         {.env = environmentWith({"PGPASSWORD=" + password})});
    return run ? std::move(*run) : exec::RunResult{.err = run.error().text()};
}

}  // namespace tamrel::test
