/*
 * Builds a customers' base in a temporary directory, writes the shop files a test needs, and
 * checks what the PrestaShop code makes of them. Resolving turns a request into a ShopTree or a
 * refusal; the details and module tests build the ShopTree by hand, so a failure there does not
 * come from resolving. The scan starts from a PSSite instead and looks for shops itself. Where a
 * database answer matters, a recording runner must exist before the call, since it is not passed
 * in. The last test needs no tree: it follows a shop's account from PHP text to the client's
 * option file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/mariadb/account_option_file.hpp"
#include "prestashop/ps_handler.hpp"
#include "prestashop/shop/ps_database.hpp"

namespace tamrel::prestashop {
namespace {

using ::testing::EndsWith;

// A customers' base holding the homes "alice" and "bob", with shop files written on demand.
class PSShopFixture : public ::testing::Test {
  protected:
    // The fatal check ends SetUp before an empty result is dereferenced, and GoogleTest then skips
    // the test body. Both homes get an empty document root, so a test can write shops into either.
    void SetUp() override {
        auto dir = fs::TempDir::create("ps-shop-test-");
        ASSERT_TRUE(dir);
        // Moved into the fixture so that the directory object lives as long as the test, not just
        // until SetUp returns.
        base_.emplace(std::move(*dir));
        std::filesystem::create_directories(home("alice") + "/public_html");
        std::filesystem::create_directories(home("bob") + "/public_html");
    }

    // Dereferences the optional, so this and the two paths built on it are valid only after SetUp
    // has filled base_.
    std::string base() const { return base_->path(); }
    std::string home(const std::string& user) const { return base() + "/" + user; }
    std::string docroot() const { return home("alice") + "/public_html"; }

    // Makes the parent directories first, because an ofstream does not create them. An existing
    // file is replaced, and empty content still leaves a file, which is enough where only its
    // presence counts, as with index.php.
    void put(const std::string& path, const std::string& content = "") const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << content;
    }
    void mkdir(const std::string& path) const { std::filesystem::create_directories(path); }

    // A shop of version 8.1.2 with a database name and prefix in parameters.php.
    void putShop(const std::string& dir, const std::string& dbName = "alice_shop",
                 const std::string& prefix = "ps_") const {
        // No database user or password is written here. A test that needs the shop's account
        // writes its own parameters.php with put.
        put(dir + "/app/config/parameters.php",
            "<?php return ['parameters' => [\n  'database_name' => '" + dbName +
                "',\n  'database_prefix' => '" + prefix + "',\n]];\n");
        put(dir + "/src/Core/Version.php",
            "<?php\nfinal class Version {\n    public const VERSION = '8.1.2';\n}\n");
    }

    // The user comes last here so that it can default to alice, while the request itself takes it
    // first.
    PSDetailsRequest request(const std::string& root, const std::string& psPath,
                             const std::string& user = "alice") const {
        return {user, root, psPath};
    }

    // Optional because the directory can only be made in SetUp, where a failure can be reported.
    // Each test has its own fixture object and so its own tree.
    std::optional<fs::TempDir> base_;
};

// Flattens both outcomes into one string, so that a table needs a single expected column: a
// refusal reads "404 not_found", a resolved shop is its directory.
std::string refusalOf(const std::variant<ShopTree, PSRefusal>& got) {
    if (auto* refusal = std::get_if<PSRefusal>(&got)) {
        return std::to_string(refusal->status) + " " + refusal->error;
    }
    return std::get<ShopTree>(got).dir;
}

// A ps_path cannot climb out: "/../.." ends at the document root itself. The document root must
// lie below the user's own home, so the home alone is refused even when ps_path would lead to a
// real shop. The old shop has settings.inc.php but no parameters.php and is not found.
TEST_F(PSShopFixture, ResolveConfinesTheShopToTheDocumentRoot) {
    putShop(docroot());
    putShop(docroot() + "/shop");
    put(docroot() + "/old/config/settings.inc.php", "<?php define('_PS_VERSION_', '1.6.1.24');");
    // A link in alice's tree into bob's shop: nothing of bob's is reached through it.
    putShop(home("bob") + "/public_html/store");
    // Asserted, because without the link the "/theirs" case would get its 404 merely for a missing
    // directory and prove nothing.
    ASSERT_EQ(
        ::symlink((home("bob") + "/public_html/store").c_str(), (docroot() + "/theirs").c_str()),
        0);
    const std::string aliceHome = home("alice");
    struct Case {
        PSDetailsRequest req;
        std::string want;
    } cases[] = {
        {request(docroot(), ""), docroot()},
        {request(docroot() + "/", ""), docroot()},
        {request(docroot(), "/"), docroot()},
        {request(docroot(), "/../.."), docroot()},
        {request(docroot(), "shop/"), docroot() + "/shop"},
        {request(docroot(), "/shop/../shop"), docroot() + "/shop"},
        {request(aliceHome, "/public_html"), "400 invalid_docroot"},
        {request(aliceHome + "/", ""), "400 invalid_docroot"},
        {request(aliceHome + "/public_html/../..", ""), "400 invalid_docroot"},
        {request(home("bob") + "/public_html", ""), "400 invalid_docroot"},
        {request(docroot(), "", "Alice"), "400 invalid_user"},
        {request(docroot(), "", "al-ice"), "400 invalid_user"},
        {request(docroot(), "/old"), "404 not_found"},
        {request(docroot(), "/missing"), "404 not_found"},
        {request(docroot(), "/theirs"), "404 not_found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusalOf(psResolveShop(base(), c.req)), c.want)
            << c.req.documentRoot << " ps_path " << c.req.psPath;
    }
}

TEST_F(PSShopFixture, ScanListsTheRootShopFirstThenFirstLevelShops) {
    putShop(docroot());
    mkdir(docroot() + "/admin");  // no index.php: not the back office for the scan
    put(docroot() + "/admin-1a2b3c4d5e6f7a8b/index.php");
    // Of these three only "classic" is expected as the theme: the scan passes over "_libraries"
    // and "core".
    for (const char* theme : {"_libraries", "classic", "core"})
        mkdir(docroot() + "/themes/" + theme);
    for (const char* module : {"ps_banner", "ps_cart"}) mkdir(docroot() + "/modules/" + module);
    // A plain file among the modules, which must not raise the count above 2.
    put(docroot() + "/modules/readme.txt");
    // Below the root: an old shop with only settings.inc.php, a shop whose database name has a
    // hyphen and prefix fails the pattern, and a shop two levels down that is not looked for.
    put(docroot() + "/old/config/settings.inc.php", "<?php define('_PS_VERSION_', '1.6.1.24');");
    putShop(docroot() + "/shop", "alice-shop", "ps-");
    putShop(docroot() + "/deep/er");
    // Followed, this link would make bob's document root look like a first-level shop of alice's.
    // The shop behind it is written next, so that there is something to find.
    ASSERT_EQ(::symlink((home("bob") + "/public_html").c_str(), (docroot() + "/link").c_str()), 0);
    putShop(home("bob") + "/public_html");

    PSSite site{home("alice"), docroot()};
    // The trailing slash stays in the root shop's path, but it is not doubled in the paths of the
    // shops below.
    auto found = scanPSDocumentRoot(site, docroot() + "/");
    // Root, old and shop; "deep/er" and the link are left out. Fatal, because the checks below
    // index the list.
    ASSERT_EQ(found.size(), 3u);

    EXPECT_EQ(found[0].path, docroot() + "/");
    EXPECT_EQ(found[0].psPath, "/");
    EXPECT_EQ(found[0].version, "8.1.2");
    EXPECT_EQ(found[0].adminFolder, "admin-1a2b3c4d5e6f7a8b");
    EXPECT_EQ(found[0].dbName, "alice_shop");
    EXPECT_EQ(found[0].dbPrefix, "ps_");
    EXPECT_EQ(found[0].themeName, "classic");
    EXPECT_EQ(found[0].moduleCount, 2);
    EXPECT_EQ(found[0].status, "active");

    EXPECT_EQ(found[1].path, docroot() + "/old");
    EXPECT_EQ(found[1].psPath, "/old");
    EXPECT_EQ(found[1].version, "");

    EXPECT_EQ(found[2].psPath, "/shop");
    // Values that fail the pattern are emptied, but the shop itself stays listed.
    EXPECT_EQ(found[2].dbName, "");
    EXPECT_EQ(found[2].dbPrefix, "");

    auto json = toJson(found[0]);
    // Pins "path" as the first key of the object.
    EXPECT_EQ(json.dump().substr(0, 8), R"({"path":)");
}

TEST_F(PSShopFixture, DetailsShowWhatTheFilesSayWithoutPatternChecks) {
    putShop(docroot(), "alice-shop");
    // With Version.php gone, AppKernel.php is the version source left, so the value below must
    // come from it.
    std::filesystem::remove(docroot() + "/src/Core/Version.php");
    put(docroot() + "/app/AppKernel.php",
        "<?php\nclass AppKernel {\n  const VERSION = \"1.7.8.11\";\n}");
    mkdir(docroot() + "/admin");
    mkdir(docroot() + "/adminshop");
    for (const char* theme : {"_libraries", "classic", "core"})
        mkdir(docroot() + "/themes/" + theme);
    mkdir(docroot() + "/modules/ps_cart");

    PSDetails details = readPSDetails(ShopTree{home("alice"), docroot()});
    EXPECT_EQ(details.version, "1.7.8.11");
    // Shown as written, where the scan would empty it for its hyphen.
    EXPECT_EQ(details.dbName, "alice-shop");
    EXPECT_EQ(details.dbPrefix, "ps_");
    EXPECT_EQ(details.adminFolder, "admin");  // no index.php needed here
    // The same three directories give "classic" in the scan; here "_libraries" is not passed over.
    EXPECT_EQ(details.themeName, "_libraries");
    EXPECT_EQ(details.moduleCount, 1);
    EXPECT_EQ(details.shopName, "");
    EXPECT_EQ(details.phpVersion, "");

    // Neither version file: the older constant of settings.inc.php.
    std::filesystem::remove(docroot() + "/app/AppKernel.php");
    put(docroot() + "/config/settings.inc.php", "<?php\ndefine('_PS_VERSION_', '1.6.1.24');\n");
    EXPECT_EQ(readPSDetails(ShopTree{home("alice"), docroot()}).version, "1.6.1.24");
}

TEST_F(PSShopFixture, ModulesCarryTheirConfigVersionAndAreInactiveWithoutADatabase) {
    putShop(docroot(), "alice-shop");  // the hyphen keeps every query away
    // The version is read from its CDATA section. The bare "1.0" of ps_bad below yields an empty
    // version, as does a module without config.xml.
    put(docroot() + "/modules/ps_cart/config.xml",
        "<module>\n  <name>ps_cart</name>\n  <version><![CDATA[2.0.1]]></version>\n</module>");
    mkdir(docroot() + "/modules/blockwishlist");
    put(docroot() + "/modules/ps_bad/config.xml", "<version>1.0</version>");
    // Expected in name order, although ps_cart was written first.
    auto modules = listPSModules(ShopTree{home("alice"), docroot()});
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0].name, "blockwishlist");
    EXPECT_EQ(modules[0].version, "");
    EXPECT_EQ(modules[1].name, "ps_bad");
    EXPECT_EQ(modules[1].version, "");
    EXPECT_EQ(modules[2].technicalName, "ps_cart");
    EXPECT_EQ(modules[2].version, "2.0.1");
    for (const PSModule& module : modules) EXPECT_FALSE(module.active) << module.name;

    // A missing modules directory gives an empty list, not an error.
    std::filesystem::remove_all(docroot() + "/modules");
    EXPECT_TRUE(listPSModules(ShopTree{home("alice"), docroot()}).empty());
}

TEST_F(PSShopFixture, ModulesAreActiveAsTheShopsOwnAccountReadsTheModuleTable) {
    put(docroot() + "/app/config/parameters.php",
        "<?php return ['parameters' => ['database_name' => 'alice_shop', 'database_prefix' => "
        "'sx_', 'database_user' => 'alice_u', 'database_password' => 'pw']];\n");
    for (const char* module : {"ps_banner", "ps_cart", "ps_new"}) {
        mkdir(docroot() + "/modules/" + module);
    }
    exec::RecordingRunner recorder;
    // Tab-separated rows of name and active flag. "gone" has a row but no directory, while ps_new
    // has a directory but no row.
    recorder.answer({"mysql"},
                    exec::RunResult{.exitCode = 0, .out = "ps_banner\t1\nps_cart\t0\ngone\t1\n"});
    auto modules = listPSModules(ShopTree{home("alice"), docroot()});
    // The directories decide what is listed and the table only sets the flag: "gone" does not
    // appear, and ps_new is inactive.
    EXPECT_EQ(dumpJson(psJsonList(modules)),
              R"([{"name":"ps_banner","technical_name":"ps_banner","version":"","active":true},)"
              R"({"name":"ps_cart","technical_name":"ps_cart","version":"","active":false},)"
              R"({"name":"ps_new","technical_name":"ps_new","version":"","active":false}])");
    const auto calls = recorder.calls();
    // One query serves all three modules.
    ASSERT_EQ(calls.size(), 1u);
    // MySQL clients accept this option only as the first one, hence the fixed index right after
    // the program name.
    EXPECT_TRUE(calls[0][1].starts_with("--defaults-file="));
    // The prefix "sx_" and "module" make the table name, quoted in backticks.
    EXPECT_EQ(
        std::vector<std::string>(calls[0].end() - 3, calls[0].end()),
        (std::vector<std::string>{"alice_shop", "-e", "SELECT name, active FROM `sx_module`"}));
}

TEST(PSDatabaseLogin, OptionFileQuotesTheShopsAccountAndRefusesRootAndLineBreaks) {
    PSDBLogin login =
        readPSDBLogin("'database_user' => 'shop_u',\n'database_password' => 'p\\'a\"s\\\\s#;x',\n");
    EXPECT_EQ(login.user, "shop_u");
    EXPECT_EQ(login.password, "p'a\"s\\s#;x");
    auto file = mariadb::writeAccountOptionFile("ps-test-", {login.user, login.password});
    ASSERT_TRUE(file) << file.error().text();
    // The double quote and the backslash are escaped again for the option file, and the
    // surrounding quotes keep # from starting a comment. An unreadable file becomes an empty
    // string and fails the match.
    EXPECT_THAT(fs::readFile(file->path()).value_or(""),
                EndsWith("[client]\nuser=\"shop_u\"\npassword=\"p'a\\\"s\\\\s#;x\"\n"));
    EXPECT_EQ(mariadb::accountClientArgv("mysql", file->path(), {"-N"})[1],
              "--defaults-file=" + file->path());

    // The client runs as root, whom the socket admits without a password: a shop naming root
    // would read any database.
    for (auto [user, password] : {std::pair<std::string, std::string>{"shop_u", "x\nplugin-dir=/h"},
                                  {"shop_u", "x\ry"},
                                  {"shop_u", std::string("x\0y", 3)},
                                  {"sh\nop", "secret"},
                                  {"", "secret"},
                                  {"root", ""}}) {
        // A line break would end the quoted value and let the rest, such as plugin-dir=/h, stand
        // as an option of its own. The NUL case is built with an explicit length, since a plain
        // literal would stop after "x".
        auto refused = mariadb::writeAccountOptionFile("ps-test-", {user, password});
        // Fatal, because error() may only be read from a result that holds one.
        ASSERT_FALSE(refused) << user;
        EXPECT_TRUE(errorIs(refused.error(), ErrorCode::invalidInput));
    }
}

}  // namespace
}  // namespace tamrel::prestashop
