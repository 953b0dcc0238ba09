// Installing, listing, removing and toggling a Joomla installation's extensions under the
// recording runner: the customer's commands, the statements given to the database client and
// the refusal of each step.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/extensions/joomla_extension_changes.hpp"
#include "joomla/extensions/joomla_extension_install.hpp"
#include "support/customer_commands.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

using Commands = std::vector<std::vector<std::string>>;

Result<std::vector<std::string>> privateOnly(const std::string&) {
    return std::vector<std::string>{"10.0.0.7"};
}

// Compares all three parts of a refusal: the HTTP status, the technical error and the German
// message for the user.
void expectRefusal(const Refusal& refusal, int status, std::string_view error,
                   std::string_view message) {
    EXPECT_EQ(refusal.status, status);
    EXPECT_EQ(refusal.error, error);
    EXPECT_EQ(refusal.message, message);
}

// Every test starts with an empty home of its own, so a test that skips configuration() runs
// without a configuration.php.
class JoomlaExtensions : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    // The script is never created: commands are only recorded, so the path matters just as an
    // argument to compare.
    std::string php() const { return home / "public_html/cli/joomla.php"; }
    // The table prefix jx_ written here is what turns the extensions table into `jx_extensions` in
    // the expected statements. An empty `db` leaves the name blank while the file stays readable.
    void configuration(std::string_view db) const {
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $password = 's3';\n"
                   "\tpublic $db = '" +
                       std::string(db) + "';\n\tpublic $dbprefix = 'jx_';\n}\n");
    }

    test::TempDir home;
};

TEST_F(JoomlaExtensions, InstallFromACustomerFileCopiesInstallsAndRemovesTheCopy) {
    const std::string package = home.write("uploads/ext.zip", "PK");
    const std::string copy = home / "public_html/tmp/ext.zip";
    exec::RecordingRunner recorder;
    // The customer's commands run through systemd-run, so the answer is set for that word, while
    // customerCommands() gives back the inner commands. The blank first line and the trailing
    // newline are trimmed from the output.
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 0, .out = "\nInstalled\n"});
    auto output = installJoomlaExtension(site(), {.path = package});
    ASSERT_TRUE(output) << output.error().error;
    EXPECT_EQ(*output, "Installed");
    // The order matters: tmp/ must exist before the copy, the copy before the install that reads
    // it, and the removal comes last. Only the copy is removed, and the uploaded package stays
    // where it was.
    EXPECT_EQ(test::customerCommands(recorder),
              (Commands{{"mkdir", "-p", "-m", "0755", "--", home / "public_html/tmp"},
                        {"cp", "--", package, copy},
                        {"php", php(), "extension:install", "--path=" + copy},
                        {"rm", "-f", "--", copy}}));
}

TEST_F(JoomlaExtensions, InstallRefusals) {
    // A directory with a .zip name and a link to a real package both exist, so their refusals show
    // that the path must name a regular file and not merely something present.
    std::filesystem::create_directories(home / "uploads/dir.zip");
    const std::string real = home.write("uploads/real.zip", "PK");
    std::filesystem::create_symlink(real, home / "uploads/link.zip");
    const struct {
        ExtensionPackage package;
        std::string error;
        std::string message;
    } cases[] = {
        {{}, "url or path required", "URL oder Pfad der Extension ist erforderlich"},
        {{.url = "ftp://example.test/ext.zip"},
         "only http/https URLs are allowed",
         "Ungültige oder nicht erlaubte Download-URL"},
        // The URL wins over the path, and a private host is refused before any download.
        {{.url = "https://intranet.test/ext.zip", .path = real},
         "host resolves only to internal/private addresses",
         "Ungültige oder nicht erlaubte Download-URL"},
        {{.path = home / "uploads/missing.zip"},
         "package file not found: " + home / "uploads/missing.zip",
         "Paketdatei nicht gefunden"},
        {{.path = home / "uploads/dir.zip"},
         "package file not found: " + home / "uploads/dir.zip",
         "Paketdatei nicht gefunden"},
        {{.path = home / "uploads/link.zip"},
         "package file not found: " + home / "uploads/link.zip",
         "Paketdatei nicht gefunden"},
    };
    // A folder of its own for downloads makes it possible to check below that a refused request
    // left nothing behind.
    test::TempDir downloads;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        exec::RecordingRunner recorder;
        // The resolver matters only for the https case: the empty request, the ftp URL and the
        // path cases are refused on other grounds.
        auto output = installJoomlaExtension(site(), c.package, {}, privateOnly, downloads.path());
        ASSERT_FALSE(output);
        expectRefusal(output.error(), 400, c.error, c.message);
        // Refused packages must cause no command at all, not even the mkdir for tmp/. A new
        // recorder per case keeps the cases apart.
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
    }

    // A failed install answers the command line's error and leaves the copy in tmp/.
    exec::RecordingRunner recorder;
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 1, .err = "no manifest\n"});
    auto output = installJoomlaExtension(site(), {.path = real});
    ASSERT_FALSE(output);
    expectRefusal(output.error(), 500, "joomla-cli: exit status 1: no manifest",
                  "Extension-Installation fehlgeschlagen");
    // Three commands instead of the four of a successful install: mkdir, cp and the php call,
    // without the closing rm.
    EXPECT_EQ(test::customerCommands(recorder).size(), 3u);
}

TEST_F(JoomlaExtensions, ListAndToggleGiveTheClientOneStatement) {
    configuration("shopdb");
    {
        exec::RecordingRunner recorder;
        // Each line is one row with nine tab-separated columns in the order of the SELECT. In the
        // first, the values 1, 0, 1 after the empty folder are client_id, enabled and protected,
        // which gives "client_id":1, "enabled":false and "protected":true.
        recorder.answer({"mysql"},
                        exec::RunResult{.exitCode = 0,
                                        .out = "700\tcom_shop\tcom_shop\tcomponent\t\t1\t0\t1\t"
                                               "{\"version\":\"2.1.0\"}\n"
                                               "12\tplg_x\tx\tplugin\tsystem\t0\t1\t0\t{}\n"});
        auto rows = listJoomlaExtensions(site());
        ASSERT_TRUE(rows) << rows.error().error;
        ASSERT_EQ(rows->size(), 2u);
        // The manifest column is not passed on as it is: only its version reaches the answer.
        EXPECT_EQ(toJson((*rows)[0]),
                  Json::parse(R"({"extension_id":700,"name":"com_shop","element":"com_shop",)"
                              R"("type":"component","folder":"","client_id":1,"enabled":false,)"
                              R"("protected":true,"version":"2.1.0"})"));
        // A manifest without a version, here {}, gives an empty version and does not drop the row.
        EXPECT_EQ((*rows)[1].version, "");
        ASSERT_EQ(recorder.calls().size(), 1u);
        EXPECT_EQ(recorder.calls()[0][0], "mysql");
        EXPECT_EQ(recorder.inputs()[0],
                  "SELECT extension_id, name, element, type, folder, client_id, enabled, "
                  "protected, manifest_cache FROM `shopdb`.`jx_extensions` ORDER BY type, name");
    }
    for (const char* action : {"enable", "disable"}) {
        exec::RecordingRunner recorder;
        ASSERT_TRUE(toggleJoomlaExtension(site(), 700, action));
        // The UPDATE is the only statement: the extension is not looked up first. For "enable" it
        // sets enabled=1, for "disable" enabled=0, and the id goes in as a bare number.
        EXPECT_EQ(recorder.inputs(),
                  std::vector<std::string>{
                      std::string("UPDATE `shopdb`.`jx_extensions` SET enabled=") +
                      (action == std::string("enable") ? "1" : "0") + " WHERE extension_id=700"});
    }
}

TEST_F(JoomlaExtensions, ListToggleAndRemoveRefusals) {
    // One recorder serves the whole test, so the checks for no calls also cover the steps before
    // them, and later answers build on earlier ones.
    exec::RecordingRunner recorder;
    // No configuration.php.
    auto list = listJoomlaExtensions(site());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "configuration.php konnte nicht gelesen werden");
    auto toggle = toggleJoomlaExtension(site(), 1, "enable");
    ASSERT_FALSE(toggle);
    EXPECT_EQ(toggle.error().message, "configuration.php konnte nicht gelesen werden");
    EXPECT_TRUE(recorder.calls().empty());

    configuration("");
    list = listJoomlaExtensions(site());
    ASSERT_FALSE(list);
    // Here the error is the fixed code no_db_name and not a sentence, so a caller comparing error
    // texts depends on this exact spelling.
    expectRefusal(list.error(), 500, "no_db_name",
                  "Datenbankname nicht in configuration.php gefunden");
    EXPECT_TRUE(recorder.calls().empty());

    configuration("shopdb");
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "ERROR 1142\n"});
    list = listJoomlaExtensions(site());
    ASSERT_FALSE(list);
    expectRefusal(list.error(), 500, "mysql: exit status 1: ERROR 1142",
                  "Extensions konnten nicht gelesen werden");
    // The failing mysql answer is still in force, so the toggle meets the same client error as the
    // list; only the message tells which action failed.
    toggle = toggleJoomlaExtension(site(), 1, "disable");
    ASSERT_FALSE(toggle);
    expectRefusal(toggle.error(), 500, "mysql: exit status 1: ERROR 1142",
                  "Extension-Status konnte nicht geändert werden");

    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 0, .out = "Removed\n"});
    auto removed = removeJoomlaExtension(site(), 700);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, "Removed");
    // back() picks the latest customer command, and the extension id is passed to the command line
    // as text.
    EXPECT_EQ(test::customerCommands(recorder).back(),
              (std::vector<std::string>{"php", php(), "extension:remove", "700"}));
    // A second answer for the same command replaces the first, so the same removal now fails.
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 2, .err = "not found\n"});
    removed = removeJoomlaExtension(site(), 700);
    ASSERT_FALSE(removed);
    expectRefusal(removed.error(), 500, "joomla-cli: exit status 2: not found",
                  "Extension konnte nicht entfernt werden");
}

}  // namespace
}  // namespace tamrel::joomla
