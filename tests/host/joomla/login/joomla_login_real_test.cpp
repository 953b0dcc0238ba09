// The one-time administrator login of a Joomla installation run for real: the agent's script
// served by the PHP-FPM pool and nginx of a site the agent created, against the tables it reads
// in a real MariaDB, logging in through the administrator entry page the way Joomla's own login
// form does (a minimal stand-in of that page is the tree's only code besides the script).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const std::string root = "/var/www/customers/alice/public_html";
const std::string realPassword = "real-Secret-3";

const char* joomlaConfig = R"PHP(<?php
class JConfig {
    public $offline = false;
    public $sitename = 'Alice';
    public $host = 'localhost';
    public $user = 'alice_u';
    public $password = 'alice-pw"#\\';
    public $db = 'alice_j';
    public $dbprefix = 'j_';
    public $secret = 'FixedSecretOfTheTest';
}
)PHP";

// The administrator entry page as far as a login touches it: a session cookie from the first
// visit on, the login form with its anti-forgery field (a 32-character hex name, value 1), the
// com_login task checking the password against the users table, a new session on login, and
// the dashboard for a session that is logged in.
const char* administratorEntry = R"PHP(<?php
require dirname(__DIR__) . '/configuration.php';
$config = new JConfig();
$pdo = new PDO('mysql:host=' . $config->host . ';dbname=' . $config->db . ';charset=utf8mb4',
    $config->user, $config->password, array(PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION));
$sessions = $config->dbprefix . 'session';
$name = md5($config->secret . 'administrator');
function start_session($pdo, $sessions, $name, $userId) {
    $id = bin2hex(random_bytes(16));
    $pdo->prepare("INSERT INTO $sessions (session_id, userid) VALUES (?, ?)")->execute(array($id, $userId));
    setcookie($name, $id, array('path' => '/', 'httponly' => true));
    return $id;
}
$id = isset($_COOKIE[$name]) ? (string) $_COOKIE[$name] : '';
$find = $pdo->prepare("SELECT userid FROM $sessions WHERE session_id = ?");
$find->execute(array($id));
$userId = $find->fetchColumn();
if ($userId === false) {
    $id = start_session($pdo, $sessions, $name, 0);
    $userId = 0;
}
$field = md5('form' . $id);
if (isset($_POST['option'], $_POST['task']) && $_POST['option'] === 'com_login' && $_POST['task'] === 'login') {
    if (!isset($_POST[$field]) || $_POST[$field] !== '1') {
        http_response_code(403);
        exit('The most recent request was denied because it had an invalid security token.');
    }
    $find = $pdo->prepare('SELECT id, password FROM ' . $config->dbprefix . 'users WHERE username = ? AND block = 0');
    $find->execute(array(isset($_POST['username']) ? $_POST['username'] : ''));
    $user = $find->fetch(PDO::FETCH_ASSOC);
    if (!$user || !password_verify(isset($_POST['passwd']) ? $_POST['passwd'] : '', $user['password'])) {
        header('Location: index.php');
        exit;
    }
    $pdo->prepare("DELETE FROM $sessions WHERE session_id = ?")->execute(array($id));
    start_session($pdo, $sessions, $name, (int) $user['id']);
    header('Location: ' . base64_decode(isset($_POST['return']) ? $_POST['return'] : ''));
    exit;
}
if ($userId) {
    echo '<title>Home Dashboard - Alice - Administration</title>user ' . (int) $userId;
    exit;
}
echo '<form action="index.php" method="post"><input name="username"><input name="passwd" type="password">'
    . '<input type="hidden" name="option" value="com_login"><input type="hidden" name="' . $field . '" value="1"></form>';
)PHP";

class JoomlaLoginRealTest : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startMariaDB();
        startAgent();
        mustCreateSite(siteBody("alice", "alice.test"));
        // The script logs in through the site's own address, which this host serves.
        shell("echo '127.0.0.1 alice.test' >> /etc/hosts");
        mysqlRoot(
            "CREATE DATABASE alice_j; USE alice_j; "
            "CREATE TABLE j_users (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(400), "
            "username VARCHAR(150), email VARCHAR(100), password VARCHAR(100), block INT "
            "DEFAULT 0); "
            "CREATE TABLE j_user_usergroup_map (user_id INT, group_id INT); "
            "CREATE TABLE j_user_keys (id INT AUTO_INCREMENT PRIMARY KEY, user_id VARCHAR(150), "
            "token VARCHAR(255), series VARCHAR(191) UNIQUE, time VARCHAR(200), "
            "uastring VARCHAR(255)); "
            "CREATE TABLE j_session (session_id VARCHAR(64) PRIMARY KEY, userid INT); "
            "INSERT INTO j_users (id, name, username, email, password) VALUES "
            "(42, 'Admin', 'chief', 'chief@alice.test', '" +
            bcrypt(realPassword) +
            "'); INSERT INTO j_user_usergroup_map VALUES (42, 8); "
            "CREATE USER alice_u@localhost IDENTIFIED BY 'alice-pw\"#\\\\'; "
            "GRANT ALL ON alice_j.* TO alice_u@localhost");
        shell("install -d -o alice -g alice " + root + "/administrator");
        std::ofstream(root + "/configuration.php") << joomlaConfig;
        std::ofstream(root + "/administrator/index.php") << administratorEntry;
        shell("chown -R alice:alice " + root);
        waitForPage("alice.test", "/administrator/index.php", "com_login");
    }

    static std::string bcrypt(const std::string& password) {
        return runShell("php8.2 -r 'echo password_hash($argv[1], PASSWORD_BCRYPT);' " + password)
            .output;
    }

    static std::string storedHash() {
        return mysqlRoot("SELECT password FROM alice_j.j_users WHERE id = 42");
    }

    // A new link, pointed at the site as the panel does with the fixed host it names.
    static std::string newLink() {
        HttpResponse r = client->post(
            "/api/v1/joomla/autologin",
            Json{{"linux_username", "alice"}, {"document_root", root}, {"joomla_path", "/"}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["data"]["admin_user"], "chief");
        std::string url = r.json()["data"].value("redirect_url", "");
        const std::string fixedHost = "https://localhost";
        return url.starts_with(fixedHost) ? url.substr(fixedHost.size()) : url;
    }

    static void expectDashboard(const SiteVisitor& visitor) {
        VisitAnswer dashboard = visitor.get("/administrator/index.php");
        EXPECT_EQ(dashboard.status, 200);
        EXPECT_THAT(dashboard.body, HasSubstr("Home Dashboard"));
    }
};

TEST_F(JoomlaLoginRealTest, ALinkLogsTheSuperUserInOnceAndTheRealPasswordComesBack) {
    const std::string before = storedHash();

    // Two links out at once: each logs in once, and the first one's second use is refused.
    const std::string first = newLink(), second = newLink();
    ASSERT_THAT(first, MatchesRegex("/administrator/vx_autologin\\.php\\?vx_token=[0-9a-f]{64}"));
    // A value that is no token goes to the entry page without a look at the tables.
    SiteVisitor stranger("alice.test");
    EXPECT_THAT(stranger.get("/administrator/vx_autologin.php?vx_token=" + std::string(64, 'g'))
                    .header("Location"),
                "index.php");
    SiteVisitor admin("alice.test");
    VisitAnswer login = admin.get(first);
    EXPECT_EQ(login.status, 302) << login.headers << login.body;
    EXPECT_EQ(login.header("Location"), "/administrator/index.php");
    expectDashboard(admin);
    EXPECT_NE(storedHash(), before);

    SiteVisitor replay("alice.test");
    VisitAnswer spent = replay.get(first);
    EXPECT_THAT(spent.body, HasSubstr("Login-Link abgelaufen"));
    EXPECT_THAT(replay.get("/administrator/index.php").body, Not(HasSubstr("Home Dashboard")));

    SiteVisitor other("alice.test");
    EXPECT_EQ(other.get(second).status, 302);
    expectDashboard(other);
    EXPECT_FALSE(exists(root + "/administrator/vx_autologin.php"))
        << "the script stays after the last link was used";

    // The agent writes the real hash back; the real password logs in again.
    ASSERT_TRUE(wait::until(
        120s, [&] { return storedHash() == before; }, 200ms))
        << storedHash();
    EXPECT_FALSE(exists(root + "/.vx_pw_restore.json"));
    SiteVisitor owner("alice.test");
    VisitAnswer form = owner.get("/administrator/index.php");
    std::smatch field;
    std::regex fieldPattern("name=\"([a-f0-9]{32})\" value=\"1\"");
    ASSERT_TRUE(std::regex_search(form.body, field, fieldPattern)) << form.body;
    VisitAnswer byPassword = owner.post("/administrator/index.php", {{"username", "chief"},
                                                                     {"passwd", realPassword},
                                                                     {"option", "com_login"},
                                                                     {"task", "login"},
                                                                     {"return", "aW5kZXgucGhw"},
                                                                     {field[1].str(), "1"}});
    EXPECT_EQ(byPassword.header("Location"), "index.php");
    expectDashboard(owner);
}

}  // namespace
}  // namespace tamrel::test
