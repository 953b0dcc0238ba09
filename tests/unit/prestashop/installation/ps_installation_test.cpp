// A PrestaShop install under the recording runner with the release archive handed over by a
// fetch of the test's own: the nested archive unpacked as the customer's, the installer's
// command line with the passwords on its standard input, the back office renamed, the SSL
// switches after the certificate, and the refusal of each step.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/user_account.hpp"
#include "prestashop/installation/ps_installation.hpp"
#include "support/customer_commands.hpp"
#include "support/files.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::prestashop {
namespace {

namespace stdfs = std::filesystem;
using test::tarDir;
using test::tarFile;
using test::zipArchive;

// The release archive as the project ships it: the shop nested in a second archive beside an
// index.php and a page of its own.
std::string releaseArchive(bool withInstaller = true) {
    // Both archives carry an index.php, with different text, so a test can tell which of the two
    // ended up in the document root.
    std::vector<test::TarMember> shop = {tarFile("index.php", "shop index"), tarDir("admin/"),
                                         tarFile("admin/index.php", "back office"),
                                         tarFile("app/config/parameters.php", "<?php")};
    // Leaving the installer out still yields a readable archive, so extraction succeeds and the
    // refusal comes from the check for the script.
    if (withInstaller) shop.push_back(tarFile("install/index_cli.php", "<?php"));
    return zipArchive({tarFile("prestashop.zip", zipArchive(shop)),
                       tarFile("index.php", "unpacker"),
                       tarFile("Install_PrestaShop.html", "read me")});
}

// Each test gets a fresh document root, certificate directory and archive. Download and sub-path
// publishing are replaced by callbacks that record what they were given, so a test changes members
// first, calls install(), then reads fetched and published.
class PSInstallation : public ::testing::Test {
  protected:
    void SetUp() override {
        auto account = host::lookupUserAccount("nobody");  // an account every host has
        ASSERT_TRUE(account);
        owner = {account->uid, account->gid};
        // docroot() hands the directory to owner, so owner has to be set before this call.
        docroot();
        cfg.prestashopReleaseUrl = "https://releases.test";
        // The callback reads archive when it is called, not when it is set, so a test may still
        // swap the archive after SetUp. An empty archive stands for a failed download; the URL is
        // recorded in either case.
        host.fetchRelease = [this](const std::string& url, const std::string& dest,
                                   std::stop_token) -> Result<void> {
            fetched.push_back(url);
            if (archive.empty()) return fail("HTTP status 404");
            return fs::writeFile(dest, archive, {.mode = 0600});
        };
        host.publishSubPath = [this](const Config&, const std::string& user,
                                     const PSInstallPlan& plan, const std::string& psPath) {
            // The planned sub-path and the path as requested are recorded side by side, which
            // shows that the first is normalised and the second is passed on unchanged.
            published.push_back(user + " " + plan.subPath + " " + psPath);
        };
        // The directory starts empty, so no domain has a certificate until a test writes one.
        host.certificatesDir = certs.path();
    }

    // The site's document root, the customer's as a site's is.
    void docroot() const {
        stdfs::remove_all(base / "nobody/public_html");
        stdfs::create_directories(base / "nobody/public_html");
        // Giving the directory to another account needs root, so these tests have to run as root.
        ASSERT_EQ(::chown((base / "nobody/public_html").c_str(), owner.uid, owner.gid), 0);
    }

    // Both passwords contain "secret", which lets a single search find either of them in a
    // recorded command. HTTPS is requested here whether or not a certificate exists.
    PSInstallRequest request(std::string psPath = "") const {
        return {.linuxUsername = "nobody",
                .documentRoot = base / "nobody/public_html",
                .psPath = std::move(psPath),
                .domain = "shop.test",
                .useHttps = true,
                .dbName = "shopdb",
                .dbUser = "shop",
                .dbPassword = "db-secret",
                .shopName = "Mein Laden",
                .adminEmail = "owner@shop.test",
                .adminPassword = "admin-secret"};
    }

    Outcome<PSInstallResponse> install(PSInstallRequest req) {
        auto planned = psPlanInstall(base.path(), req);
        EXPECT_TRUE(std::holds_alternative<PSInstallPlan>(planned));
        // A refused plan makes std::get throw, which ends the test before anything is installed.
        return installPS(cfg, req, std::get<PSInstallPlan>(planned), owner, {}, host);
    }

    test::TempDir base;
    test::TempDir certs;
    Config cfg;
    PSInstallHost host;
    fs::Ownership owner;
    std::string archive = releaseArchive();
    std::vector<std::string> fetched;
    std::vector<std::string> published;
};

TEST_F(PSInstallation, InstallsTheNestedShopAtTheDocumentRootForTheCustomer) {
    const std::string dir = base / "nobody/public_html";
    stdfs::create_directories(dir + "/.well-known");  // counts as empty
    // The certificate lies under the domain's name. It is what makes the last SQL statement write
    // '1'; the sub-path test has none and gets '0'.
    certs.write("shop.test/fullchain.pem", "chain");
    exec::RecordingRunner recorder;
    auto installed = install(request());
    ASSERT_TRUE(installed) << installed.error().error << " " << installed.error().message;

    EXPECT_EQ(fetched, std::vector<std::string>{"https://releases.test/PrestaShop/PrestaShop/"
                                                "releases/download/8.2.1/prestashop_8.2.1.zip"});
    const std::string& admin = installed->adminFolder;
    // "admin-" is 6 characters and the suffix 16. The suffix is not known beforehand, so the
    // expected JSON and paths below are built from the returned name.
    ASSERT_EQ(admin.size(), 6u + 16u);
    EXPECT_TRUE(admin.starts_with("admin-"));
    EXPECT_EQ(dumpJson(toJson(*installed)), R"({"version":"8.2.1","admin_folder":")" + admin +
                                                R"(","admin_url":"https://shop.test/)" + admin +
                                                R"("})");

    // The shop's own index.php replaced the unpacker's; the installer and archive are gone.
    EXPECT_EQ(test::fileText(dir + "/index.php"), "shop index");
    EXPECT_EQ(test::fileText(dir + "/" + admin + "/index.php"), "back office");
    for (const char* gone : {"admin", "install", "prestashop.zip", "Install_PrestaShop.html"}) {
        EXPECT_FALSE(stdfs::exists(dir + "/" + gone)) << gone;
    }
    // The directory, a top-level file and a nested file are sampled, so an owner set only on the
    // top level would be noticed.
    for (const std::string& path : {dir, dir + "/index.php", dir + "/app/config/parameters.php"}) {
        EXPECT_EQ(test::ownerOf(path), owner.uid) << path;
    }

    const auto commands = test::customerCommands(recorder);
    ASSERT_EQ(commands.size(), 1u);
    // The first four words come before the script's path and are left out, so options[0] is
    // index_cli.php.
    const std::vector<std::string> options(commands[0].begin() + 4, commands[0].end());
    EXPECT_EQ(options,
              (std::vector<std::string>{
                  dir + "/install/index_cli.php", "--domain=shop.test", "--base_uri=/",
                  "--db_server=localhost", "--db_name=shopdb", "--db_user=shop", "--db_create=0",
                  "--prefix=ps_", "--firstname=Admin", "--lastname=User", "--email=owner@shop.test",
                  "--name=Mein Laden", "--language=en", "--country=us", "--timezone=Europe/Berlin",
                  "--newsletter=0", "--send_email=0", "--ssl=1"}));
    // The passwords travel as a JSON array on standard input, already in the form of the
    // installer's options.
    EXPECT_EQ(recorder.inputs()[0], R"(["--db_password=db-secret","--password=admin-secret"])");
    const auto calls = recorder.calls();
    // The SSL update has to be the last command, because the table it changes belongs to the shop
    // the installer sets up.
    const auto& sql = calls.back();
    ASSERT_EQ(sql[0], "mysql");
    // Only the tail is compared: database, -e and statement. The table name carries the same ps_
    // prefix the installer was given.
    EXPECT_EQ(std::vector<std::string>(sql.end() - 3, sql.end()),
              (std::vector<std::string>{"shopdb", "-e",
                                        "UPDATE ps_configuration SET value='1' WHERE name IN "
                                        "('PS_SSL_ENABLED','PS_SSL_ENABLED_EVERYWHERE')"}));
    for (const auto& call : calls) {
        for (const std::string& arg : call) EXPECT_EQ(arg.find("secret"), std::string::npos);
    }
    // A shop at the document root has an empty sub-path and publishes nothing.
    EXPECT_TRUE(published.empty());
}

TEST_F(PSInstallation, ASubPathGetsItsDropinAndOnlyTheShopDirectoryIsTheCustomers) {
    exec::RecordingRunner recorder;
    auto installed = install(request("//shop/de/"));
    ASSERT_TRUE(installed) << installed.error().error;
    const std::string dir = base / "nobody/public_html/shop/de";
    // The directory in between stays with root, under which the test runs; only the last one, de,
    // is handed to the customer.
    EXPECT_EQ(test::ownerOf(base / "nobody/public_html/shop"), 0u);
    EXPECT_EQ(test::ownerOf(dir), owner.uid);
    EXPECT_EQ(installed->adminURL, "https://shop.test/shop/de/" + installed->adminFolder);
    EXPECT_EQ(published, std::vector<std::string>{"nobody shop/de //shop/de/"});
    const auto commands = test::customerCommands(recorder);
    ASSERT_EQ(commands.size(), 1u);
    // Index 4 is the script and 5 the domain, so 6 is the base URI, with one slash at either end.
    EXPECT_EQ(commands[0][6], "--base_uri=/shop/de/");
    // No certificate for the domain: both switches off, whatever the scheme.
    EXPECT_NE(recorder.calls().back().back().find("value='0'"), std::string::npos);
}

TEST_F(PSInstallation, EachStepsRefusal) {
    // arrange breaks one thing in an otherwise working setup. An empty error means that its text
    // is not compared.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int status;
        std::string error;
        std::string message;
    };
    const std::string url =
        "https://releases.test/PrestaShop/PrestaShop/releases/download/8.2.1/prestashop_8.2.1.zip";
    const Case cases[] = {
        {"a hidden file", [this] { base.write("nobody/public_html/.htaccess", ""); }, 409,
         "docroot_not_empty",
         "Zielverzeichnis ist nicht leer — bitte lösche den Inhalt oder wähle einen anderen Pfad "
         "(z. B. /shop)."},
        {"the download", [this] { archive.clear(); }, 502, "HTTP status 404",
         "PrestaShop-Download fehlgeschlagen (" + url + ")"},
        {"no archive", [this] { archive = "not a zip"; }, 500, "", "Zip-Extraktion fehlgeschlagen"},
        {"no installer", [this] { archive = releaseArchive(false); }, 500, "install_script_missing",
         "install/index_cli.php nicht im extrahierten Archiv gefunden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before arrange, since the previous case may have left a hidden file or a
        // spoilt archive behind.
        docroot();
        archive = releaseArchive();
        c.arrange();
        exec::RecordingRunner recorder;
        auto installed = install(request());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().status, c.status);
        if (!c.error.empty()) EXPECT_EQ(installed.error().error, c.error);
        EXPECT_EQ(installed.error().message, c.message);
        // These refusals come before the first command, so neither the installer nor mysql has
        // been started.
        EXPECT_TRUE(recorder.calls().empty());
    }

    // A failed installer answers its exit and the last line it wrote, and nothing runs after it.
    docroot();
    archive = releaseArchive();
    exec::RecordingRunner recorder;
    // The answer is tied to an argument of the installer's command line. Of its output only
    // "Database refused" reaches the message, as the last line that is not blank.
    recorder.answerContaining(
        {"--prefix=ps_"}, exec::RunResult{.exitCode = 1, .out = "step 1\nDatabase refused\n\n"});
    auto installed = install(request());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().status, 500);
    EXPECT_EQ(installed.error().error, "exit status 1");
    EXPECT_EQ(installed.error().message,
              "PrestaShop CLI-Installer fehlgeschlagen: Database refused");
    // The back office still has its old name, so the renaming comes after a successful installer
    // run.
    EXPECT_TRUE(stdfs::exists(base / "nobody/public_html/admin"));
    for (const auto& call : recorder.calls()) EXPECT_NE(call[0], "mysql");
}

}  // namespace
}  // namespace tamrel::prestashop
