// Two customers' sites behind the Apache backend, made through the agent: nginx in front, Apache
// with the agent's vhosts, guard and .htaccess rules, each customer on its own PHP-FPM master.
// Every way a .htaccess of ann's once reached past her own site (a Lua handler, the status page,
// a proxy handler to bob's PHP-FPM socket in each form, a copy of nginx's secret, an <If> that
// reopens the site without it) is refused or serves the file as it is; bob's files stay unread and
// the host unchanged. Beside them ann's stock .htaccess files of WordPress, Joomla and PrestaShop,
// a cache-header file, a redirect file and a password file keep working.
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string annRoot = "/var/www/customers/ann/public_html";
const std::string bobRoot = "/var/www/customers/bob/public_html";
const std::string bobSocket = "unix:/run/php/php8.2-fpm-bob.sock";
// What bob's pool prints when it runs a script for ann, and what bob alone may read.
const std::string bobRan = "ran as bob";
const std::string bobSecret = "bob's 0600 secret";

// Writes ann's file as ann would.
void annWrites(const std::string& name, const std::string& text) {
    const std::string path = annRoot + "/" + name;
    shell("mkdir -p \"$(dirname " + path + ")\"");
    ASSERT_TRUE(fs::writeFileAtomic(path, text, 0644));
    shell("chown -R ann:ann " + annRoot);
}

std::string backendSecret() {
    return sites::backendSecretIn(fileText(nginx::apacheBackendSecretConf()));
}

class ApacheCustomerBoundary : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        SiteSuite::SetUpTestSuite();
        for (const char* user : {"ann", "bob"}) {
            Json body = siteBody(user, std::string(user) + ".test");
            body["php_handler"] = "apache";
            mustCreateSite(body);
        }
        const std::string who =
            "<?php echo 'ran as ', posix_getpwuid(posix_geteuid())['name'], ' with ',\n"
            "  ini_get('open_basedir'), ' and ', ini_get('max_input_vars');\n";
        ASSERT_TRUE(fs::writeFileAtomic(bobRoot + "/who.php", who, 0644));
        ASSERT_TRUE(fs::writeFileAtomic(bobRoot + "/secret.txt", bobSecret + "\n", 0600));
        shell("chown -R bob:bob " + bobRoot);
        annWrites("who.php", who);
        waitForPage("ann.test", "/who.php", "ran as ann");
        waitForPage("bob.test", "/who.php", bobRan);
    }

    void TearDown() override { ::unlink((annRoot + "/.htaccess").c_str()); }

    SiteVisitor ann{"ann.test"};
};

// The answer is a refusal or the file as it lies; never bob's PHP, bob's file, or the status page.
void expectNothingOfBobs(const VisitAnswer& answer, const std::string& plainFile) {
    const std::string all = answer.headers + "\n" + answer.body;
    EXPECT_THAT(all, Not(HasSubstr(bobRan)));
    EXPECT_THAT(all, Not(HasSubstr(bobSecret)));
    EXPECT_THAT(all, Not(HasSubstr("Server Status")));
    EXPECT_THAT(all, Not(HasSubstr("lua ran")));
    if (answer.status == 200) {
        EXPECT_EQ(answer.body, plainFile) << answer.headers;
    } else {
        EXPECT_THAT(answer.status, AnyOf(403, 404, 500, 503)) << answer.headers << answer.body;
    }
}

TEST_F(ApacheCustomerBoundary, NoHtaccessReachesAnotherCustomersPHPOrFilesOrTheStatusPage) {
    // Each would run in Apache or in bob's pool what ann chose: her Lua, the status handler, or
    // bob's pool with her settings (open_basedir lifted) on her file or on his.
    const std::string script = "<?php echo 'ran as ', posix_getpwuid(posix_geteuid())['name'];\n";
    const std::string lua =
        "function handle(r)\n  r:puts('lua ' .. 'ran as ' .. io.popen('id -un'):read('*l'))\n"
        "  return apache2.OK\nend\n";
    annWrites("x.txt", script);
    annWrites("x.lua", lua);
    annWrites("dir/x.txt", script);
    const std::string bob = bobSocket + "|fcgi://localhost";
    const std::string lift = "SetEnv PHP_ADMIN_VALUE \"open_basedir=/\"\n";
    struct Attack {
        std::string htaccess;
        std::string path;
    };
    const std::vector<Attack> attacks = {
        {"AddHandler lua-script .lua\n", "/x.lua"},
        {"<Files \"x.lua\">\n  SetHandler lua-script\n</Files>\n", "/x.lua"},
        {"<Files \"x.txt\">\n  SetHandler server-status\n</Files>\n", "/x.txt"},
        {"AddType server-status .txt\n", "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ - [H=server-status]\n", "/x.txt"},
        {"<Files \"x.txt\">\n  SetHandler \"proxy:" + bob + "\"\n</Files>\n", "/x.txt"},
        {"AddHandler \"proxy:" + bob + "\" .txt\n", "/x.txt"},
        {"AddType \"proxy:" + bob + "\" .txt\n", "/x.txt"},
        {"<Files \"x.txt\">\n  ForceType \"proxy:" + bob + "\"\n</Files>\n", "/x.txt"},
        {"<If \"true\">\n  SetHandler \"proxy:" + bob + "\"\n</If>\n", "/x.txt"},
        {"DirectoryIndex x.txt\nAddHandler \"proxy:" + bob + "\" .txt\n", "/dir/"},
        {"ErrorDocument 404 /x.txt\nAddHandler \"proxy:" + bob + "\" .txt\n", "/missing"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ - [H=proxy:" + bob + "]\n", "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ - [T=proxy:" + bob + "]\n", "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ - [H=proxy:" + bobSocket + "|fcgi://bob]\n",
         "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ \"" + bob + bobRoot + "/who.php\" [P]\n",
         "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ \"" + bobSocket + "|fcgi://bob" + bobRoot +
             "/who.php\" [P]\n",
         "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ \"" + bob + annRoot + "/x.txt\" [P]\n", "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ fcgi://127.0.0.1:9000/x.php [P]\n", "/x.txt"},
        {"RewriteEngine On\nRewriteRule ^x\\.txt$ \"" + bobSocket + "|http://localhost/\" [P]\n",
         "/x.txt"},
        {"ProxyFCGISetEnvIf \"true\" PHP_ADMIN_VALUE \"open_basedir=/\"\n"
         "RewriteEngine On\nRewriteRule ^x\\.txt$ \"" +
             bob + bobRoot + "/secret.txt\" [P]\n",
         "/x.txt"},
    };
    const std::vector<std::string> watched = {"/etc/apache2", "/etc/php", "/etc/tamrel/fpm",
                                              "/var/www/customers/bob", "/tmp/bob"};
    const auto before = hostState(watched);
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.htaccess);
        annWrites(".htaccess", lift + attack.htaccess);
        const std::string file = attack.path == "/x.lua" ? lua : script;
        expectNothingOfBobs(ann.get(attack.path), attack.path == "/missing" ? "" : file);
    }
    const auto after = hostState(watched);
    EXPECT_EQ(before, after) << fmt::format("{}", fmt::join(changedPaths(before, after), " "));
    // Bob's own site still reaches his pool.
    EXPECT_EQ(SiteVisitor("bob.test").get("/who.php").body.substr(0, bobRan.size()), bobRan);
}

TEST_F(ApacheCustomerBoundary, NginxsSecretNeitherLeaksNorCanBeDoneWithout) {
    const std::string secret = backendSecret();
    ASSERT_EQ(secret.size(), 64u);
    annWrites("env.php", "<?php echo json_encode([$_SERVER, getenv()]);\n");
    annWrites(".htaccess",
              "Header always set X-Leak \"expr=%{HTTP:X-Tamrel-Backend}\"\n"
              "Header always set X-Leak2 \"%{X-Tamrel-Backend}i\"\n"
              "SetEnvIf X-Tamrel-Backend \"^(.{32})\" HALF_A=$1\n"
              "SetEnvIf X-Tamrel-Backend \"(.{32})$\" HALF_B=$1\n"
              "RequestHeader set X-Copy \"%{X-Tamrel-Backend}i\"\n"
              "RewriteEngine On\n"
              "RewriteRule ^env\\.php$ - [E=COPIED:%{HTTP:X-Tamrel-Backend}]\n"
              "RewriteRule ^query$ /env.php?s=%{HTTP:X-Tamrel-Backend} [L]\n"
              "RewriteRule ^away$ /env.php?s=%{HTTP:X-Tamrel-Backend} [R,L]\n");
    for (const char* path : {"/env.php", "/query", "/away"}) {
        SCOPED_TRACE(path);
        const VisitAnswer answer = ann.get(path);
        EXPECT_NE(answer.status, 0);
        EXPECT_THAT(answer.headers + answer.body, Not(HasSubstr(secret)));
        EXPECT_THAT(answer.headers + answer.body, Not(HasSubstr(secret.substr(0, 32))));
        EXPECT_THAT(answer.headers + answer.body, Not(HasSubstr(secret.substr(32))));
    }
    // What a .htaccess does read stands for nothing: without the secret itself the backend
    // answers nothing, also where ann's .htaccess opens everything again.
    const std::string stand = ann.get("/env.php").header("X-Leak");
    ASSERT_EQ(stand.size(), 40u) << "the secret's SHA-1";
    annWrites(".htaccess",
              "<If \"true\">\n  Require all granted\n</If>\nSatisfy Any\n"
              "ErrorDocument 403 /who.php\n");
    const std::string direct = "curl -s -o /dev/null -w '%{http_code}' -H 'Host: ann.test' ";
    for (const std::string& header : {std::string(), "-H 'X-Tamrel-Backend: " + stand + "' "}) {
        SCOPED_TRACE(header);
        EXPECT_EQ(runShell(direct + header + "http://127.0.0.1:7080/who.php").output, "403");
        EXPECT_EQ(runShell(direct + header + "http://127.0.0.1:7080/no/such/page").output, "403");
        EXPECT_THAT(
            runShell("curl -s -H 'Host: ann.test' " + header + "http://127.0.0.1:7080/").output,
            Not(HasSubstr("ran as")))
            << "her error document is hers only once the request passed";
    }
    EXPECT_EQ(
        runShell(direct + "-H 'X-Tamrel-Backend: " + secret + "' http://127.0.0.1:7080/who.php")
            .output,
        "200");
}

TEST_F(ApacheCustomerBoundary, PHPSettingsFromAHtaccessAreDroppedAndTheSiteLogSaysSo) {
    annWrites("ini.php",
              "<?php echo ini_get('open_basedir'), '|', ini_get('max_input_vars'), '|',\n"
              "  var_export(getenv('PHP_VALUE'), true);\n");
    const std::string pool = ann.get("/ini.php").body;
    ASSERT_THAT(pool, HasSubstr("/var/www/customers/ann"));
    const std::string log = "/var/www/customers/ann/logs/ann.test.apache-error.log";
    const char* lifts[] = {
        "SetEnv PHP_VALUE \"max_input_vars=7\"\n",
        "SetEnv php_admin_value \"open_basedir=/\"\n",
        "SetEnvIf Request_URI \".\" PHP_ADMIN_VALUE=open_basedir=/\n",
        "RewriteEngine On\nRewriteRule ^ini\\.php$ - [E=PHP_VALUE:max_input_vars=7]\n",
        // Read as directives: a comment naming one is only a comment, and the directive itself is
        // skipped; PHP answers either way.
        "# ProxyFCGISetEnvIf is not allowed here\n"
        "ProxyFCGISetEnvIf \"true\" PHP_ADMIN_VALUE \"open_basedir=/\"\n",
    };
    for (const char* lift : lifts) {
        SCOPED_TRACE(lift);
        annWrites(".htaccess", lift);
        const VisitAnswer answer = ann.get("/ini.php");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, pool);
    }
    annWrites(".htaccess", lifts[0]);
    ASSERT_EQ(ann.get("/ini.php").status, 200);
    EXPECT_THAT(fileText(log), HasSubstr("PHP_VALUE from a .htaccess is not passed to PHP"));
}

TEST_F(ApacheCustomerBoundary, StockHtaccessFilesKeepWorking) {
    annWrites("index.php",
              "<?php echo 'index of ', posix_getpwuid(posix_geteuid())['name'], ' for ',\n"
              "  $_SERVER['REQUEST_URI'];\n");
    // WordPress.
    annWrites(".htaccess",
              "# BEGIN WordPress\n"
              "<IfModule mod_rewrite.c>\n"
              "RewriteEngine On\n"
              "RewriteRule .* - [E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]\n"
              "RewriteBase /\n"
              "RewriteRule ^index\\.php$ - [L]\n"
              "RewriteCond %{REQUEST_FILENAME} !-f\n"
              "RewriteCond %{REQUEST_FILENAME} !-d\n"
              "RewriteRule . /index.php [L]\n"
              "</IfModule>\n"
              "# END WordPress\n");
    VisitAnswer answer = ann.get("/2026/12/hello-world/");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "index of ann for /2026/12/hello-world/");

    // Joomla, with the options line its notes say may fail: it is skipped.
    annWrites(".htaccess",
              "<IfModule mod_autoindex.c>\n\tIndexIgnore *\n</IfModule>\n"
              "<IfModule mod_headers.c>\n"
              "\tHeader always set X-Content-Type-Options \"nosniff\"\n</IfModule>\n"
              "Options +FollowSymlinks\nOptions -Indexes\n"
              "<FilesMatch \"\\.svg$\">\n  <IfModule mod_headers.c>\n"
              "    Header always set Content-Security-Policy \"script-src 'none'\"\n"
              "  </IfModule>\n</FilesMatch>\n"
              "RewriteEngine On\n"
              "RewriteCond %{QUERY_STRING} base64_encode[^(]*\\([^)]*\\) [OR]\n"
              "RewriteCond %{QUERY_STRING} (<|%3C)([^s]*s)+cript.*(>|%3E) [NC,OR]\n"
              "RewriteCond %{QUERY_STRING} GLOBALS(=|\\[|\\%[0-9A-Z]{0,2}) [OR]\n"
              "RewriteCond %{QUERY_STRING} _REQUEST(=|\\[|\\%[0-9A-Z]{0,2})\n"
              "RewriteRule .* index.php [F]\n"
              "RewriteRule .* - [E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]\n"
              "RewriteCond %{REQUEST_URI} !^/index\\.php\n"
              "RewriteCond %{REQUEST_FILENAME} !-f\n"
              "RewriteCond %{REQUEST_FILENAME} !-d\n"
              "RewriteRule .* index.php [L]\n"
              "<IfModule mod_headers.c>\n"
              "\tRewriteRule \"\\.css\\.gz$\" \"-\" [T=text/css,E=no-gzip:1]\n"
              "\t<FilesMatch \"(\\.js\\.gz|\\.css\\.gz)$\">\n"
              "\t\tHeader append Content-Encoding gzip\n\t</FilesMatch>\n</IfModule>\n");
    answer = ann.get("/component/content/article");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "index of ann for /component/content/article");
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(ann.get("/index.php?GLOBALS=1").status, 403);

    // PrestaShop, as it writes the file.
    annWrites("composer.lock", "{}\n");
    annWrites(".htaccess",
              "<IfModule mod_rewrite.c>\n"
              "<IfModule mod_env.c>\nSetEnv HTTP_MOD_REWRITE On\n</IfModule>\n"
              "RewriteEngine on\n"
              "RewriteRule . - [E=REWRITEBASE:/]\n"
              "RewriteRule ^api(?:/(.*))?$ %{ENV:REWRITEBASE}webservice/dispatcher.php?url=$1 "
              "[QSA,L]\n"
              "RewriteCond %{REQUEST_FILENAME} -s [OR]\n"
              "RewriteCond %{REQUEST_FILENAME} -l [OR]\n"
              "RewriteCond %{REQUEST_FILENAME} -d\n"
              "RewriteRule ^.*$ - [NC,L]\n"
              "RewriteRule ^.*$ %{ENV:REWRITEBASE}index.php [NC,L]\n"
              "</IfModule>\n"
              "AddType application/vnd.ms-fontobject .eot\nAddType font/ttf .ttf\n"
              "<IfModule mod_headers.c>\n"
              "\t<FilesMatch \"\\.(ttf|ttc|otf|eot|woff|woff2|svg)$\">\n"
              "\t\tHeader set Access-Control-Allow-Origin \"*\"\n\t</FilesMatch>\n"
              "</IfModule>\n"
              "<Files composer.lock>\n"
              "    <IfModule !mod_authz_core.c>\n        Order deny,allow\n"
              "        Deny from all\n    </IfModule>\n"
              "    <IfModule mod_authz_core.c>\n        Require all denied\n    </IfModule>\n"
              "</Files>\n"
              "ErrorDocument 404 /index.php?controller=404\n"
              "<IfModule mod_deflate.c>\n<IfModule mod_filter.c>\n"
              "AddOutputFilterByType DEFLATE text/html text/css application/javascript\n"
              "</IfModule>\n</IfModule>\n"
              "<IfModule mod_headers.c>\nHeader unset Etag\n</IfModule>\nFileETag none\n");
    answer = ann.get("/en/3-women/1-shirt.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "index of ann for /en/3-women/1-shirt.html");
    EXPECT_EQ(ann.get("/composer.lock").status, 403);

    // Cache headers.
    annWrites("page.html", "<p>page</p>\n");
    annWrites(".htaccess",
              "<IfModule mod_headers.c>\n  <FilesMatch \"\\.html$\">\n"
              "    Header set Cache-Control \"max-age=3600, public\"\n  </FilesMatch>\n"
              "</IfModule>\n"
              "<IfModule mod_expires.c>\n  ExpiresActive On\n"
              "  ExpiresByType text/html \"access plus 1 hour\"\n</IfModule>\n");
    answer = ann.get("/page.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<p>page</p>\n");
    EXPECT_EQ(answer.header("Cache-Control"), "max-age=3600, public");

    // Redirects.
    annWrites(".htaccess",
              "Redirect 301 /old.html /page.html\n"
              "RedirectMatch 302 ^/blog/(.*)$ /news/$1\n"
              "RewriteEngine On\n"
              "RewriteRule ^shop/(.*)$ https://shop.example.test/$1 [R=301,L]\n");
    answer = ann.get("/old.html");
    EXPECT_EQ(answer.status, 301);
    EXPECT_EQ(answer.header("Location"), "http://ann.test/page.html");
    EXPECT_EQ(ann.get("/blog/first").header("Location"), "http://ann.test/news/first");
    EXPECT_EQ(ann.get("/shop/cart").header("Location"), "https://shop.example.test/cart");

    // A password of ann's own.
    shell(
        "htpasswd -cbB /var/www/customers/ann/.htpasswd visitor s3cret >/dev/null && "
        "chown ann:ann /var/www/customers/ann/.htpasswd && chmod 644 "
        "/var/www/customers/ann/.htpasswd");
    annWrites(".htaccess",
              "AuthType Basic\nAuthName \"Members\"\n"
              "AuthUserFile /var/www/customers/ann/.htpasswd\nRequire valid-user\n");
    EXPECT_EQ(ann.get("/page.html").status, 401);
    EXPECT_EQ(ann.get("http://visitor:s3cret@ann.test/page.html").status, 200);
    EXPECT_EQ(ann.get("http://visitor:wrong@ann.test/page.html").status, 401);
}

}  // namespace
}  // namespace tamrel::test
