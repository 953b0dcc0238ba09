// A PrestaShop back-office login under the recording runner: the administrator read with the
// shop's own account, the script written as the customer's file and listed for its removal.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "prestashop/login/ps_login_link.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::prestashop {
namespace {

// The prefix sx_ differs from the installer's ps_, so the query below shows that the prefix is
// read from this file.
constexpr const char* shopParameters =
    "<?php return ['parameters' => ['database_name' => 'shopdb', 'database_prefix' => 'sx_', "
    "'database_user' => 'shop', 'database_password' => 's3']];\n";

// Sets up a shop with its parameters file and two candidate back-office directories, of which only
// admin7f3k may be chosen.
class PSLoginLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        home.write("public_html/app/config/parameters.php", shopParameters);
        std::filesystem::create_directories(home / "public_html/admin7f3k");
        std::filesystem::create_directories(home / "public_html/adm");  // too short a name
        auto account = host::lookupUserAccount("nobody");               // an account every host has
        ASSERT_TRUE(account);
        nobody = *account;
    }
    ShopTree shop() const { return {.home = home.path(), .dir = home / "public_html"}; }

    test::TempDir home;
    host::UserAccount nobody;
};

TEST_F(PSLoginLinks, WritesTheScriptForTheFirstAdministratorAndListsItsRemoval) {
    exec::RecordingRunner recorder;
    // The client's answer ends in a newline, which must not spoil the employee number.
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 0, .out = "3\n"});
    // The list of removals outlives a single test, so the count is compared with its earlier value
    // instead of zero.
    const size_t before = psLoginScriptRemovals().pending();
    auto link = issuePSLoginLink(shop(), nobody);
    ASSERT_TRUE(link) << link.error().error;

    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call[0], "mysql");
    // With -N and -s the client prints the bare value without a heading. The ordering and LIMIT 1
    // pick the lowest active number.
    EXPECT_EQ(std::vector<std::string>(call.end() - 5, call.end()),
              (std::vector<std::string>{"-N", "-s", "shopdb", "-e",
                                        "SELECT id_employee FROM `sx_employee` WHERE id_profile=1 "
                                        "AND active=1 ORDER BY id_employee ASC LIMIT 1"}));

    // "admin7f3k/vx_autologin_<12 hex>.php?token=<64 hex>"
    const std::string& path = link->adminPath;
    // The fixed text is 34 characters, so the whole path is 34 + 12 + 64 = 110.
    ASSERT_EQ(path.size(), std::string("admin7f3k/vx_autologin_.php?token=").size() + 12 + 64);
    const std::string token = path.substr(path.size() - 64);
    const std::string script = path.substr(0, path.find('?'));
    // The 12 digits in the file name are the first 12 of the token, so one random value serves
    // both.
    EXPECT_EQ(script, "admin7f3k/vx_autologin_" + token.substr(0, 12) + ".php");
    EXPECT_EQ(dumpJson(toJson(*link)), R"({"admin_path":")" + path + R"("})");

    const std::string file = home / ("public_html/" + script);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask also covers the setuid, setgid and sticky bits, so the mode has to be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, nobody.uid);
    auto text = fs::readFile(file);
    ASSERT_TRUE(text);
    // The script holds the token it was issued with, and the employee placeholder has been filled
    // in.
    EXPECT_NE(text->find(token), std::string::npos);
    EXPECT_EQ(text->find("@EMPLOYEE@"), std::string::npos);

    EXPECT_EQ(psLoginScriptRemovals().pending(), before + 1);
    // The script was listed only a moment ago, yet this call with the present time and true
    // removes it.
    psLoginScriptRemovals().removeDue(PSLoginScriptRemovals::Clock::now(), true);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PSLoginLinks, Refusals) {
    // The rows follow the order of the checks: names from parameters.php, the query, its answer,
    // then the directory. Blank output means no employee, while "abc" and "0" are answers that are
    // no valid number.
    const struct {
        std::string parameters;  // empty: the shop's own
        const char* said;        // the client's answer; nullptr: it fails
        bool adminDir;
        std::string error;
        std::string message;
    } cases[] = {
        {"<?php return ['parameters' => ['database_name' => 'shop-db']];\n", "3\n", true,
         "invalid_db_name", "Ungültiger Datenbankname in parameters.php"},
        {"<?php return ['parameters' => ['database_prefix' => 'sx-']];\n", "3\n", true,
         "invalid_db_prefix", "Ungültiges Tabellen-Präfix in parameters.php"},
        {"", nullptr, true, "", "DB-Abfrage fehlgeschlagen"},
        {"", "\n", true, "no_employee", "Kein Admin-Mitarbeiter gefunden"},
        {"", "abc\n", true, "invalid_employee", "Ungültige Mitarbeiter-ID"},
        {"", "0\n", true, "invalid_employee", "Ungültige Mitarbeiter-ID"},
        {"", "3\n", false, "admin_folder_missing", "Admin-Verzeichnis nicht gefunden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The file is written anew for each row, so a bad name from an earlier row does not carry
        // over.
        home.write("public_html/app/config/parameters.php",
                   c.parameters.empty() ? shopParameters : c.parameters);
        // The directory is not created again, so the row that removes it has to stay last. The
        // short-named adm is still there and must not be taken instead.
        if (!c.adminDir) std::filesystem::remove_all(home / "public_html/admin7f3k");
        exec::RecordingRunner recorder;
        recorder.answer({"mysql"}, c.said ? exec::RunResult{.exitCode = 0, .out = c.said}
                                          : exec::RunResult{.exitCode = 1, .err = "denied\n"});
        auto link = issuePSLoginLink(shop(), nobody);
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().status, 500);
        // The row with the failing client leaves error empty, so only its status and message are
        // compared.
        if (!c.error.empty()) {
            EXPECT_EQ(link.error().error, c.error);
        }
        EXPECT_EQ(link.error().message, c.message);
    }
    std::filesystem::remove(home / "public_html/app/config/parameters.php");
    auto link = issuePSLoginLink(shop(), nobody);
    ASSERT_FALSE(link);
    // The / binds tighter than the +, so the path is joined before the text is put around it.
    EXPECT_EQ(link.error().error,
              "read " + home / "public_html" + "/app/config/parameters.php failed");
    EXPECT_EQ(link.error().message, "parameters.php nicht lesbar");
}

}  // namespace
}  // namespace tamrel::prestashop
