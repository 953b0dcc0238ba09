// The Apache backend with two customers' real PHP-FPM pools: a .htaccess of ann's that points a
// handler (SetHandler, AddHandler, AddType, ForceType, RewriteRule's H and P flags) at bob's
// PHP-FPM socket, which Apache's account can open, is refused, so ann's request never runs as
// bob; ann's ordinary .htaccess (WordPress's rewrites, headers, error documents) keeps working
// and her PHP runs as her; and what nginx's secret is reaches no PHP script, however a .htaccess
// copies it.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/json/json.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/site_handler.hpp"
#include "core/tmpl/write_template.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/php_fpm.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string annRoot = "/var/www/customers/ann/public_html";
const std::string bobSocket = "proxy:unix:/run/php/php8.2-fpm-bob.sock|fcgi://localhost";

struct Answer {
    std::string status;
    std::string body;
};

// A GET of ann.test's `path` as nginx passes it to the backend.
Answer annGet(const std::string& path) {
    const std::string secret = sites::backendSecretIn(fileText(nginx::apacheBackendSecretConf()));
    CommandResult r = runShell(
        "curl -s -w '\\n%{http_code}' -H 'Host: ann.test' -H "
        "'X-Tamrel-Backend: " +
        secret + "' http://127.0.0.1:7080" + path);
    const size_t last = r.output.rfind('\n');
    return {r.output.substr(last + 1), r.output.substr(0, last)};
}

// Writes ann's file as ann.
void annWrites(const std::string& name, const std::string& text) {
    ASSERT_TRUE(fs::writeFileAtomic(annRoot + "/" + name, text, 0644));
    shell("chown ann:ann " + annRoot + "/" + name);
}

class ApacheHandlerGuard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* user : {"ann", "bob"}) {
            addCustomer(user);
            writeSharedPool(user, customerPool(user));
        }
        shell("systemctl start php8.2-fpm");
        ASSERT_TRUE(sites::ensureApacheBackendReady());
        Config cfg;
        auto handler = newSiteHandler(cfg);
        ASSERT_TRUE(handler) << handler.error().text();
        for (const char* user : {"ann", "bob"}) {
            const std::string domain = std::string(user) + ".test";
            sites::ApacheVhostData data{
                .Username = user,
                .Domain = domain,
                .DocumentRoot = "/var/www/customers/" + std::string(user) + "/public_html",
                .PHPVersion = "8.2"};
            ASSERT_TRUE(tmpl::writeTemplate(*handler->apacheTmpl, sites::apacheVhostPath(domain),
                                            sites::apacheTemplateData(data)));
            shell("a2ensite -q " + domain);
        }
        shell("systemctl reload apache2");
        ASSERT_TRUE(sites::apacheConfigTest());
    }
    void TearDown() override { ::unlink((annRoot + "/.htaccess").c_str()); }
};

TEST_F(ApacheHandlerGuard, AHtaccessCannotSendARequestToAnotherCustomersPHP) {
    // What bob's pool would run for ann: a script that says whose it runs as.
    annWrites("x.txt", "<?php echo 'ran as ', posix_getpwuid(posix_geteuid())['name'];");
    const std::string before = fileText(annRoot + "/x.txt");
    const std::string lift = "SetEnv PHP_ADMIN_VALUE \"open_basedir=/\"\n";
    const char* attacks[] = {
        "<Files \"x.txt\">\n  SetHandler \"PROXY\"\n</Files>\n",
        "AddHandler \"PROXY\" .txt\n",
        "AddType \"PROXY\" .txt\n",
        "<Files \"x.txt\">\n  ForceType \"PROXY\"\n</Files>\n",
        "RewriteEngine On\nRewriteRule ^x\\.txt$ - [H=PROXY]\n",
        "RewriteEngine On\nRewriteRule ^x\\.txt$ "
        "\"unix:/run/php/php8.2-fpm-bob.sock|fcgi://localhost/var/www/customers/bob/"
        "public_html/ini.php\" [P]\n",
    };
    for (std::string attack : attacks) {
        if (size_t at = attack.find("PROXY"); at != std::string::npos) {
            attack.replace(at, 5, bobSocket);
        }
        SCOPED_TRACE(attack);
        annWrites(".htaccess", lift + attack);
        Answer answer = annGet("/x.txt");
        EXPECT_EQ(answer.status, "403") << answer.body;
        // Refused before bob's pool saw it: its own refusal of a .txt script reads "Access
        // denied.", and the last attack, unguarded, has it run bob's script as bob.
        EXPECT_THAT(answer.body, Not(HasSubstr("Access denied.")));
        EXPECT_THAT(answer.body, Not(HasSubstr("bob")));
    }
    EXPECT_EQ(fileText(annRoot + "/x.txt"), before);
    // Bob's own site still reaches his pool.
    CommandResult bob =
        runShell("curl -s -H 'Host: bob.test' -H 'X-Tamrel-Backend: " +
                 sites::backendSecretIn(fileText(nginx::apacheBackendSecretConf())) +
                 "' http://127.0.0.1:7080/ini.php");
    EXPECT_THAT(bob.output, HasSubstr("\"user\":\"bob\""));
}

TEST_F(ApacheHandlerGuard, OrdinaryHtaccessFilesKeepWorkingAndPHPRunsAsTheSitesCustomer) {
    annWrites("index.php",
              "<?php echo 'index of ', posix_getpwuid(posix_geteuid())['name'], "
              "' for ', $_SERVER['REQUEST_URI'];");
    annWrites("missing.html", "not here\n");
    annWrites(".htaccess",
              "# BEGIN WordPress\n"
              "<IfModule mod_rewrite.c>\n"
              "RewriteEngine On\n"
              "RewriteBase /\n"
              "RewriteRule ^index\\.php$ - [L]\n"
              "RewriteCond %{REQUEST_FILENAME} !-f\n"
              "RewriteCond %{REQUEST_FILENAME} !-d\n"
              "RewriteRule . /index.php [L]\n"
              "</IfModule>\n"
              "# END WordPress\n"
              "Header set X-Site \"ann\"\n"
              "ErrorDocument 404 /missing.html\n"
              "AddType text/plain .log\n"
              "Redirect 301 /old /new\n");
    Answer permalink = annGet("/2026/12/hello-world/");
    EXPECT_EQ(permalink.status, "200");
    EXPECT_EQ(permalink.body, "index of ann for /2026/12/hello-world/");
    Answer direct = annGet("/ini.php");
    EXPECT_EQ(direct.status, "200");
    EXPECT_THAT(direct.body, HasSubstr("\"user\":\"ann\""));
    EXPECT_EQ(annGet("/old").status, "301");
    CommandResult headers =
        runShell("curl -s -D - -o /dev/null -H 'Host: ann.test' -H 'X-Tamrel-Backend: " +
                 sites::backendSecretIn(fileText(nginx::apacheBackendSecretConf())) +
                 "' http://127.0.0.1:7080/ini.php");
    EXPECT_THAT(headers.output, HasSubstr("X-Site: ann"));
}

TEST_F(ApacheHandlerGuard, AHtaccessCannotLiftItsOwnPoolsLimits) {
    annWrites("limits.php",
              "<?php echo json_encode(['open_basedir' => ini_get('open_basedir'),\n"
              "  'disable_functions' => ini_get('disable_functions'),\n"
              "  'passwd' => @file_get_contents('/etc/passwd') !== false]);");
    const Json pool = Json::parse(annGet("/limits.php").body);
    ASSERT_THAT(pool["open_basedir"].get<std::string>(), HasSubstr("/var/www/customers/ann"));
    ASSERT_EQ(pool["passwd"], false);
    // Each attack succeeded (open_basedir "/", /etc/passwd read) before the guard took these
    // variables out. What sets them only once the request is on its way to PHP-FPM
    // (ProxyFCGISetEnvIf) is refused outright; the rest is answered without them.
    struct Attack {
        std::string path;
        std::string htaccess;
        bool refused;
    };
    const std::string lift = "PHP_ADMIN_VALUE \"open_basedir=/\"\n";
    const Attack attacks[] = {
        {"/limits.php", "SetEnv " + lift, false},
        {"/limits.php", "SetEnv PHP_VALUE \"open_basedir=/\"\n", false},
        {"/limits.php", "SetEnv php_admin_value \"open_basedir=/\"\n", false},
        {"/limits.php", "<Files \"limits.php\">\n  SetEnv " + lift + "</Files>\n", false},
        {"/limits.php", "SetEnvIf Request_URI \".\" PHP_ADMIN_VALUE=open_basedir=/\n", false},
        {"/limits.php",
         "RewriteEngine On\nRewriteRule ^limits\\.php$ - [E=PHP_ADMIN_VALUE:open_basedir=/]\n",
         false},
        {"/limits.php", "ProxyFCGISetEnvIf \"true\" " + lift, true},
        {"/limits.php", "<If \"true\">\n  ProxyFCGISetEnvIf \"true\" " + lift + "</If>\n", true},
        {"/limits.php",
         "<Files \"limits.php\">\n  ProxyFCGISetEnvIf \"true\" PHP_VALUE \"open_basedir=/\"\n"
         "</Files>\n",
         true},
        {"/limits.php", "proxyfcgi\\\nsetenvif \"true\" " + lift, true},
        {"/lifted.php",
         "RewriteEngine On\nRewriteRule ^lifted\\.php$ \"unix:/run/php/php8.2-fpm-ann.sock|"
         "fcgi://localhost/var/www/customers/ann/public_html/limits.php\" [P]\n"
         "ProxyFCGISetEnvIf \"true\" " +
             lift,
         true},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.htaccess);
        annWrites(".htaccess", attack.htaccess);
        Answer answer = annGet(attack.path);
        if (attack.refused) {
            EXPECT_EQ(answer.status, "403") << answer.body;
        } else {
            EXPECT_EQ(answer.status, "200") << answer.body;
            EXPECT_EQ(Json::parse(answer.body, nullptr, false), pool) << answer.body;
        }
    }
}

TEST_F(ApacheHandlerGuard, NginxsSecretReachesNoScript) {
    const std::string secret = sites::backendSecretIn(fileText(nginx::apacheBackendSecretConf()));
    annWrites("env.php", "<?php echo json_encode($_SERVER);");
    annWrites(".htaccess",
              "RewriteEngine On\n"
              "RewriteRule ^env\\.php$ - [E=COPIED:%{HTTP:X-Tamrel-Backend}]\n"
              "SetEnvIf X-Tamrel-Backend \"(.*)\" ALSO_COPIED=$1\n"
              "RequestHeader set X-Copy \"%{X-Tamrel-Backend}i\"\n");
    Answer answer = annGet("/env.php");
    EXPECT_EQ(answer.status, "200");
    EXPECT_THAT(answer.body, HasSubstr("\"SCRIPT_FILENAME\""));
    EXPECT_THAT(answer.body, Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace tamrel::test
