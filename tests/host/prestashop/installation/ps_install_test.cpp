// Shops installed and removed through the API: the release comes from an HTTPS origin standing
// for the project's, checked against the digest published beside it; the nested shop archive is
// unpacked with the customer's rights, the stand-in installer runs as the customer with the
// passwords on its standard input only, and a sub-path gets its nginx locations, served by the
// real nginx and PHP-FPM of a site the agent created.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const std::string served = "/srv/ps-origin";
const std::string releases = served + "/PrestaShop/PrestaShop/releases/download";
const std::string docRoot = "/var/www/customers/shopa/public_html";
const std::string dbPassword = "db 'pw\" $x";
const std::string adminPassword = "Adm1n pw#";

// The stand-in installer: records its arguments (as PHP sees them and as the process was
// started), its user and its directory beside the shop, writes parameters.php, and fails with a
// long last line for the shop name "fail-me".
constexpr const char* fakeInstaller = R"PHP(<?php
$shop = dirname(__DIR__);
file_put_contents($shop . '/installer-call.json', json_encode([
    'argv' => $argv,
    'cmdline' => explode("\0", trim(file_get_contents('/proc/self/cmdline'), "\0")),
    'uid' => posix_geteuid(),
    'cwd' => getcwd(),
]));
if (in_array('--name=fail-me', $argv, true)) {
    echo "step one\n" . str_repeat('x', 500) . "\n\n";
    exit(3);
}
file_put_contents($shop . '/app/config/parameters.php',
    "<?php return array('parameters' => array('database_name' => 'shopa_ps'));\n");
)PHP";

// A release of `version`: the outer archive holding index.php, Install_PrestaShop.html and the
// shop's own archive, and the digest beside it (a wrong one when asked).
void buildRelease(const std::string& version, bool rightDigest = true) {
    const std::string tree = "/srv/ps-build/" + version;
    const std::string outer = "/srv/ps-build/outer-" + version;
    const std::string zip = releases + "/" + version + "/prestashop_" + version + ".zip";
    shell("rm -rf " + tree + " " + outer + " && mkdir -p " + tree + "/install " + tree + "/admin " +
          tree + "/app/config " + outer + " " + releases + "/" + version);
    std::ofstream(tree + "/install/index_cli.php") << fakeInstaller;
    std::ofstream(tree + "/admin/index.php") << "<?php echo 'back office';";
    std::ofstream(tree + "/index.php") << "<?php echo 'shop front ' . $_SERVER['REQUEST_URI'];";
    std::ofstream(outer + "/index.php") << "<?php echo 'unpacker';";
    std::ofstream(outer + "/Install_PrestaShop.html") << "<html></html>";
    shell("cd " + tree + " && zip -qr " + outer + "/prestashop.zip . && cd " + outer +
          " && rm -f " + zip + " && zip -qr " + zip + " .");
    std::string digest = rightDigest ? sha256Hex(fileText(zip)) : std::string(64, '0');
    shell("echo '" + digest + "  prestashop_" + version + ".zip' > " + zip + ".sha256");
}

std::string sslSwitches() {
    return mysqlRoot(
        "SELECT GROUP_CONCAT(value ORDER BY name) FROM shopa_ps.ps_configuration WHERE name IN "
        "('PS_SSL_ENABLED','PS_SSL_ENABLED_EVERYWHERE')");
}

class PSInstall : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        mysqlRoot(
            "CREATE DATABASE shopa_ps; CREATE TABLE shopa_ps.ps_configuration (name VARCHAR(64), "
            "value TEXT); INSERT INTO shopa_ps.ps_configuration VALUES ('PS_SSL_ENABLED', 'x'), "
            "('PS_SSL_ENABLED_EVERYWHERE', 'x'); CREATE USER shopa_u@localhost IDENTIFIED BY "
            "'db ''pw\" $x'; GRANT ALL ON shopa_ps.* TO shopa_u@localhost");
        shell("mkdir -p " + releases);
        buildRelease("8.2.1");
        origin =
            serveHttpsOrigin(served, {.address = "192.0.2.11", .name = "ps.test", .port = 443});
        startWebServer();
        startAgent({.env = {{"PRESTASHOP_RELEASE_URL", origin}}});
        mustCreateSite(siteBody("shopa", "shopa.test"));
        waitForSite("shopa.test");
    }

    static Json body(const std::string& psPath, Json more = Json::object()) {
        Json b{{"linux_username", "shopa"},
               {"document_root", docRoot},
               {"ps_path", psPath},
               {"domain", "shopa.test"},
               {"db_name", "shopa_ps"},
               {"db_user", "shopa_u"},
               {"db_password", dbPassword},
               {"shop_name", "Shop of A"},
               {"admin_email", "a@shopa.test"},
               {"admin_password", adminPassword}};
        for (const auto& [key, value] : more.items()) b[key] = value;
        return b;
    }

    static HttpResponse install(const Json& b) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(900));
        return slow.post("/api/v1/prestashop", b);
    }

    static inline std::string origin;
};

TEST_F(PSInstall, ASubPathShopIsUnpackedInstalledAsTheCustomerAndServed) {
    HttpResponse r = install(body("//shop/", {{"use_https", true}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "PrestaShop erfolgreich installiert");
    const Json data = r.json()["data"];
    EXPECT_EQ(data["version"], "8.2.1");
    ASSERT_THAT(data["admin_folder"].get<std::string>(), MatchesRegex("admin-[0-9a-f]{16}"));
    EXPECT_EQ(data["admin_url"],
              "https://shopa.test/shop/" + data["admin_folder"].get<std::string>());

    const std::string dir = docRoot + "/shop";
    const uid_t customer = ownerOf("/var/www/customers/shopa");
    EXPECT_TRUE(exists(dir + "/" + data["admin_folder"].get<std::string>() + "/index.php"));
    for (const char* gone : {"/install", "/admin", "/prestashop.zip", "/Install_PrestaShop.html"}) {
        EXPECT_FALSE(exists(dir + gone)) << gone;
    }
    EXPECT_EQ(ownerOf(dir), customer);
    EXPECT_EQ(ownerOf(dir + "/index.php"), customer);
    EXPECT_EQ(ownerOf(dir + "/app/config/parameters.php"), customer);

    // The installer ran as the customer in the shop, the passwords only where PHP sees them.
    Json call = Json::parse(fileText(dir + "/installer-call.json"));
    EXPECT_EQ(call["uid"], customer);
    EXPECT_EQ(call["cwd"], dir);
    std::vector<std::string> argv = call["argv"].get<std::vector<std::string>>();
    for (const std::string& want : std::vector<std::string>{
             "--domain=shopa.test", "--base_uri=/shop/", "--db_server=localhost",
             "--db_name=shopa_ps", "--db_user=shopa_u", "--db_create=0", "--prefix=ps_",
             "--firstname=Admin", "--lastname=User", "--email=a@shopa.test", "--name=Shop of A",
             "--language=en", "--country=us", "--timezone=Europe/Berlin", "--newsletter=0",
             "--send_email=0", "--ssl=1", "--db_password=" + dbPassword,
             "--password=" + adminPassword}) {
        EXPECT_THAT(argv, ::testing::Contains(want));
    }
    EXPECT_EQ(argv[0], dir + "/install/index_cli.php");
    EXPECT_THAT(call["cmdline"].dump(), Not(HasSubstr("Adm1n")));
    EXPECT_THAT(call["cmdline"].dump(), Not(HasSubstr("pw\\\" $x")));

    // No certificate for the domain: both switches off whatever the request said.
    EXPECT_EQ(sslSwitches(), "0,0\n");

    const std::string dropin = "/etc/nginx/prestashop.d/shopa/shop.conf";
    EXPECT_EQ(fileText(dropin),
              "# PrestaShop sub-path: /shop (managed by tamrel-sitedesk — do not edit manually)\n"
              "location /shop {\n"
              "    try_files $uri $uri/ /shop/index.php?$query_string;\n"
              "}\n"
              "\n"
              "# Block PHP execution in upload / cache / log directories under this sub-path.\n"
              "location ~* /shop/(?:var/cache|var/logs|img/tmp|upload|download)/.*\\.php$ {\n"
              "    deny all;\n"
              "}\n");
    EXPECT_EQ(modeOf(dropin) & 07777, 0644u);
    waitForPage("shopa.test", "/shop/product/7", "shop front");
    EXPECT_EQ(page("shopa.test", "/shop/product/7"), "shop front /shop/product/7");
    // PHP in the shop's upload, cache and log folders is refused; the shop's other PHP runs.
    const std::string ran = "<?php echo 'ran';\n";
    for (const std::string folder : {"upload", "download", "var/cache", "var/logs", "img/tmp"}) {
        std::filesystem::create_directories(dir + "/" + folder);
        std::ofstream(dir + "/" + folder + "/x.php") << ran;
        shell("chown -R --reference=" + dir + " " + dir + "/" + folder.substr(0, folder.find('/')));
        EXPECT_EQ(statusOf("shopa.test", "/shop/" + folder + "/x.php"), "403") << folder;
    }
    std::ofstream(dir + "/ok.php") << ran;
    shell("chown --reference=" + dir + " " + dir + "/ok.php");
    EXPECT_EQ(page("shopa.test", "/shop/ok.php"), "ran");

    // A second install into the same place finds it taken.
    HttpResponse again = install(body("shop"));
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(again.json()["error"], "docroot_not_empty");

    // Removal takes the shop and its locations away.
    HttpResponse removed = client->post(
        "/api/v1/prestashop/delete",
        Json{{"linux_username", "shopa"}, {"document_root", docRoot}, {"ps_path", "/shop"}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json()["message"], "OK");
    EXPECT_FALSE(exists(dir));
    EXPECT_FALSE(exists(dropin));
    EXPECT_TRUE(exists(docRoot));
}

TEST_F(PSInstall, AShopAtTheDocumentRootWithACertificateTurnsSSLOnAndIsRemovedWithTheRoot) {
    const std::string root = "/var/www/customers/shopa/public_html/rooted";
    shell(
        "install -d -o shopa -g shopa " + root + " " + root +
        "/.well-known && mkdir -p "
        "/etc/letsencrypt/live/shopa.test && touch /etc/letsencrypt/live/shopa.test/fullchain.pem");
    HttpResponse r = install(body("/", {{"document_root", root}}));
    shell("rm -rf /etc/letsencrypt/live/shopa.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["admin_url"],
              "http://shopa.test/" + r.json()["data"]["admin_folder"].get<std::string>());
    EXPECT_EQ(sslSwitches(), "1,1\n");
    EXPECT_FALSE(exists("/etc/nginx/prestashop.d/shopa/root.conf"));
    EXPECT_TRUE(exists(root + "/.well-known"));

    HttpResponse removed = client->post("/api/v1/prestashop/delete",
                                        Json{{"linux_username", "shopa"}, {"document_root", root}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_FALSE(exists(root));
}

TEST_F(PSInstall, RefusedAndFailedInstallsAnswerWhy) {
    buildRelease("8.1.0", false);
    shell("install -d -o shopa -g shopa " + docRoot + "/busy && touch " + docRoot +
          "/busy/.hidden");
    struct Case {
        const char* name;
        Json more;
        int status;
        std::string error;  // a part of "error"
        std::string message;
    } cases[] = {
        {"user", {{"linux_username", "Shop-A"}}, 400, "invalid_user", "Ungültiger Linux-User"},
        {"database", {{"db_name", "a;b"}}, 400, "invalid_db_name", "Ungültiger Datenbankname"},
        {"document root",
         {{"document_root", "/var/www/customers/other/public_html"}},
         400,
         "invalid_docroot",
         "DocumentRoot außerhalb des Kunden-Webroots"},
        {"climbing sub-path",
         {{"ps_path", "/shop/../../etc"}},
         400,
         "invalid_path",
         "Ungültiger Installationspfad"},
        {"blank in sub-path",
         {{"ps_path", "/my shop"}},
         400,
         "invalid_path",
         "Ungültiger Installationspfad"},
        {"two-part version",
         {{"version", "8.2"}},
         400,
         "invalid_version",
         "Ungültige PrestaShop-Version"},
        {"domain", {{"domain", "../../etc"}}, 400, "invalid_domain", "Ungültige Domain"},
        {"hidden file",
         {{"ps_path", "busy"}},
         409,
         "docroot_not_empty",
         "Zielverzeichnis ist nicht leer — bitte lösche den Inhalt oder wähle einen anderen Pfad "
         "(z. B. /shop)."},
        {"unpublished version",
         {{"ps_path", "v9"}, {"version", "9.9.9"}},
         502,
         "HTTP status 404",
         "PrestaShop-Download fehlgeschlagen (" + origin +
             "/PrestaShop/PrestaShop/releases/download/9.9.9/prestashop_9.9.9.zip)"},
        {"wrong digest",
         {{"ps_path", "v8"}, {"version", "8.1.0"}},
         502,
         "sha256 mismatch",
         "PrestaShop-Download fehlgeschlagen (" + origin +
             "/PrestaShop/PrestaShop/releases/download/8.1.0/prestashop_8.1.0.zip)"},
        {"installer fails",
         {{"ps_path", "failed"}, {"shop_name", "fail-me"}},
         500,
         "exit status 3",
         "PrestaShop CLI-Installer fehlgeschlagen: " + std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r = install(body("/", c.more));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error));
        EXPECT_EQ(r.json()["message"], c.message);
        EXPECT_TRUE(r.json()["data"].is_null());
    }
    EXPECT_FALSE(exists(docRoot + "/v9/index.php"));
    EXPECT_FALSE(exists(docRoot + "/v8/index.php"));
    // What the failed installer left stays, so the place counts as taken.
    EXPECT_EQ(install(body("failed")).status, 409);
}

}  // namespace
}  // namespace tamrel::test
