// The pool template and the PHP settings route against the real PHP-FPM 8.2: every rendered pool
// passes php-fpm8.2 -t, and a change through the route shows in what PHP reports.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtimes/phpconfig/phpconfig_request.hpp"
#include "support/agent_process.hpp"
#include "support/http_client.hpp"
#include "support/php_fpm.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks the pool template and the PHP settings route against an installed php-fpm8.2. One test
// renders pools directly, writes each to the shared pool path and runs the config test. The others
// start an agent, send PUT bodies built by settings() and compare the answer with the pool file,
// the recorded systemctl calls or what a script reports over the customer's socket. settings()
// holds a complete valid body, and overrides replace or add top-level keys, so a test names just
// what differs. The tests share alice's account and pool file, so state carries over from one to
// the next.
Json settings(Json overrides = Json::object()) {
    Json body{{"php_version", "8.2"},   {"document_root", "/var/www/customers/alice/public_html"},
              {"memory_limit", "256M"}, {"upload_max_filesize", "64M"},
              {"post_max_size", "64M"}, {"max_execution_time", 60},
              {"max_input_time", 60},   {"opcache_enabled", true}};
    body.update(overrides);
    return body;
}

// The customer and the FPM master are set up once for the suite, not per test. A test that needs a
// fresh pool file has to remove the old one itself.
class PoolSettingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        addCustomer("alice");
        shell("systemctl start php8.2-fpm");
    }
};

// Defaults, and the lowest and highest value the route writes for every setting.
TEST_F(PoolSettingsTest, RenderedPoolsPassTheConfigTest) {
    // The argument is a flag, not a bound: 1 picks the low end of every setting and 0 the high
    // end. The switches compare with 0, so they are off in the low case and on in the high one.
    auto bounds = [](std::int64_t low) {
        runtimes::UpdatePHPConfigRequest req;
        req.phpVersion = "8.2";
        req.documentRoot = "/var/www/customers/alice/public_html";
        // The sizes mix plain numbers with K, M and G suffixes, so each notation passes through
        // the template at least once.
        req.memoryLimit = low ? "1" : "1024G";
        req.uploadMaxFilesize = low ? "1K" : "99999M";
        req.postMaxSize = low ? "0" : "4096";
        req.maxChildren = low ? 1 : 5000;
        req.maxExecutionTime = low ? 1 : 3600;
        req.maxInputTime = low ? 0 : 3600;
        req.requestTerminateTimeout = low ? 1 : 3600;
        req.slowlogEnabled = true;
        req.requestSlowlogTimeout = low ? 1 : 3600;
        req.ini.maxInputVars = low ? 1 : 100000;
        req.ini.maxFileUploads = low ? 1 : 1000;
        req.ini.sessionGCMaxlifetime = low ? 60 : 604800;
        req.opcacheEnabled = low == 0;
        req.opcacheMemory = low ? 32 : 512;
        req.ini.displayErrors = low == 0;
        req.ini.shortOpenTag = low == 0;
        // Parentheses, &, | and ~ have a meaning in ini syntax, so this value shows that the
        // rendered line still parses. The low case covers an empty value.
        req.ini.errorReporting = low ? "" : "E_ALL & ~(E_NOTICE | E_DEPRECATED) | E_STRICT";
        req.ini.disableFunctionsExtra = low ? "" : "mail,curl_exec,fsockopen";
        return runtimes::poolDataFromRequest("alice", req);
    };
    struct Case {
        const char* what;
        runtimes::PhpfpmPoolData data;
    };
    const Case cases[] = {
        {"defaults", customerPool("alice", 5)},
        {"ondemand", customerPool("alice", 2)},
        {"lowest", bounds(1)},
        {"highest", bounds(0)},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the config test sees one variant of alice's pool
        // at a time. The last variant stays on disk afterwards.
        writeSharedPool("alice", c.data);
        auto test = runShell("php-fpm8.2 -t");
        EXPECT_EQ(test.status, 0) << c.what << "\n" << test.output << "\n" << renderPool(c.data);
    }
}

TEST_F(PoolSettingsTest, RouteChangesWhatPHPSees) {
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    HttpClient client(agent.baseUrl(), agent.token());
    std::error_code ignored;
    // An earlier test may have left a pool here. Removing it means the file and mode checked below
    // come from this request, and the error_code overload keeps a missing file from throwing.
    stdfs::remove(sharedPoolPath("alice"), ignored);

    auto r =
        client.put("/api/v1/phpconfig/alice", settings({{"memory_limit", "321M"},
                                                        {"max_input_vars", 1234},
                                                        {"display_errors", true},
                                                        {"short_open_tag", true},
                                                        {"error_reporting", " E_ALL & ~E_NOTICE "},
                                                        {"disable_functions_extra", "mail"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"OK"})");
    struct stat st {};
    ASSERT_EQ(::stat(sharedPoolPath("alice").c_str(), &st), 0);
    // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_THAT(systemctlCalls(), ::testing::Contains("reload php8.2-fpm"));

    Json php = runScript(customerSocket("alice"), "alice");
    // A discarded value means no JSON came back. The test has to stop here, because indexing such
    // a value throws.
    ASSERT_FALSE(php.is_discarded());
    EXPECT_EQ(php["user"], "alice");
    EXPECT_EQ(php["memory_limit"], "321M");
    EXPECT_EQ(php["max_input_vars"], "1234");
    EXPECT_EQ(php["display_errors"], "1");
    EXPECT_EQ(php["short_open_tag"], "1");
    // E_ALL is 32767 and E_NOTICE is 8 in PHP 8.2, so the expression, sent with spaces around it,
    // must arrive evaluated as 32759.
    EXPECT_EQ(php["error_reporting"], std::to_string(32767 & ~8));
    // The requested function follows directly after a built-in entry, which shows that the extra
    // list is appended and does not replace the default one.
    EXPECT_THAT(php["disable_functions"].get<std::string>(), HasSubstr("pcntl_async_signals,mail"));
    EXPECT_EQ(php["opcache"], "1");

    // Settings the request leaves out fall back to the route's own values, not the file's.
    r = client.put("/api/v1/phpconfig/alice", settings({{"memory_limit", "123M"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    php = runScript(customerSocket("alice"), "alice");
    EXPECT_EQ(php["memory_limit"], "123M");
    // The 1234 and the display_errors switch from the first request are gone, so a client has to
    // send every setting it wants to keep. PHP reports a switch that is off as an empty string.
    EXPECT_EQ(php["max_input_vars"], "5000");
    EXPECT_EQ(php["display_errors"], "");

    // Only the web server's group reaches the socket: another local account cannot run PHP as
    // the customer.
    ASSERT_EQ(::stat(customerSocket("alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // The third argument is the local account that connects. Connecting to a Unix socket needs
    // write permission on it, which mode 0660 gives to owner and group alone.
    EXPECT_FALSE(runScript(customerSocket("alice"), "alice", "www-data").is_discarded());
    EXPECT_TRUE(runScript(customerSocket("alice"), "alice", "nobody").is_discarded());
}

// A pool the master refuses is not left in the pool directory, where it would stop the shared
// master at its next start for every customer.
TEST_F(PoolSettingsTest, RefusedReloadRestoresThePool) {
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    HttpClient client(agent.baseUrl(), agent.token());
    ASSERT_EQ(client.put("/api/v1/phpconfig/alice", settings()).status, 200);
    // The accepted pool with 256M is kept byte for byte as the state the refused request must
    // return to.
    std::string before = fs::readFile(sharedPoolPath("alice")).value();

    // Another pool breaks the shared configuration test (its user exists, so it is no orphan).
    ASSERT_TRUE(
        fs::writeFileAtomic(sharedPoolPath("www-data"), "[broken]\npm = sometimes\n", 0640));
    // Counted after the first PUT, whose reload is already in the list, so a later reload would
    // change the size.
    size_t calls = systemctlCalls().size();
    // 999M is a valid limit in itself; the request fails because the config test covers all pools
    // together.
    auto r = client.put("/api/v1/phpconfig/alice", settings({{"memory_limit", "999M"}}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "PHP-FPM Reload fehlgeschlagen");
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("php-fpm8.2 config test failed: "));
    EXPECT_EQ(fs::readFile(sharedPoolPath("alice")).value(), before);
    EXPECT_EQ(systemctlCalls().size(), calls);  // nothing reloaded
    std::error_code ignored;
    // The pool directory is shared, so the broken file must go or the config test would fail for
    // later tests too.
    stdfs::remove(sharedPoolPath("www-data"), ignored);
    // The running master was never reloaded, so it still serves the limit from the first PUT.
    EXPECT_EQ(runScript(customerSocket("alice"), "alice")["memory_limit"], "256M");
}

TEST_F(PoolSettingsTest, RouteRefusesBadInputAndForeignAccounts) {
    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    HttpClient client(agent.baseUrl(), agent.token());
    // A system account with its home outside the customers' tree. It exists, unlike ghost, so the
    // two cases reach different answers.
    shell("useradd -r -s /bin/false -d /var/lib/dbsvc dbsvc");
    struct Case {
        std::string user;
        Json body;
        long status;
        std::string error;
    };
    // A max_execution_time of 0 counts as missing, the lowercase suffix in 512m is refused where
    // 256M passes, and 3601 is one above the highest accepted input time. An empty error string
    // means that only the status is compared.
    const Case cases[] = {
        {"Alice", settings(), 400, "invalid_username"},
        {"alice", settings({{"max_execution_time", 0}}), 400,
         "field \"max_execution_time\" is required"},
        {"alice", settings({{"memory_limit", "512m"}}), 400, "invalid_size"},
        {"alice", settings({{"max_input_time", 3601}}), 400, "invalid_max_input_time"},
        // No account: the pool is written and the reload's orphan pass moves it aside.
        {"ghost", settings(), 200, ""},
        {"dbsvc", settings(), 403, ""},
        {"root", settings(), 403, ""},
    };
    for (const Case& c : cases) {
        auto r = client.put("/api/v1/phpconfig/" + c.user, c.body);
        EXPECT_EQ(r.status, c.status) << c.user << " " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(r.json()["error"], c.error) << c.user;
        }
        // alice is left out because her valid pool from earlier requests may stay. None of the
        // other names may have a file in the pool directory.
        if (c.user != "alice") {
            EXPECT_FALSE(stdfs::exists(sharedPoolPath(c.user))) << c.user;
        }
    }
    // The count must be exactly one: ghost's pool was moved once, under a name that starts with
    // the PHP version and the user.
    EXPECT_EQ(runShell("ls /var/lib/tamrel/fpm-orphan-backup | grep -c '^8.2-ghost-'").output,
              "1\n");
    EXPECT_FALSE(runScript(customerSocket("alice"), "alice").is_discarded());
}

}  // namespace
}  // namespace tamrel::test
