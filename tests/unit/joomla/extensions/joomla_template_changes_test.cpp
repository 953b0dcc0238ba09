// A Joomla installation's template styles under the recording runner: the list statement, and
// activation as one default per client with a style that does not exist refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/extensions/joomla_template_changes.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

using Statements = std::vector<std::string>;

// All tests here start from a valid configuration with database jdb and prefix jx_; the one that
// needs it missing deletes it itself.
class JoomlaTemplateChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $password = 's3';\n"
                   "\tpublic $db = 'jdb';\n\tpublic $dbprefix = 'jx_';\n}\n");
    }
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    test::TempDir home;
};

TEST_F(JoomlaTemplateChanges, ListReadsTheStylesDefaultFirst) {
    exec::RecordingRunner recorder;
    // The columns are id, template, title, home and client_id. The line "broken" lacks them, so it
    // is skipped and two rows remain, with no error for the list as a whole.
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 0,
                                               .out = "11\tcassiopeia\tDefault\t1\t0\n"
                                                      "10\tatum\tAdmin\t0\t1\nbroken\n"});
    auto rows = listJoomlaTemplates(site());
    ASSERT_TRUE(rows) << rows.error().error;
    ASSERT_EQ(rows->size(), 2u);
    // home stays a string in the answer while id and client_id are numbers.
    EXPECT_EQ(dumpJson(toJson((*rows)[0])),
              R"({"id":11,"template":"cassiopeia","title":"Default","home":"1","client_id":0})");
    // The sorting is left to the database: within each client, home DESC puts the default style
    // first. The rows are then kept in the order received.
    EXPECT_EQ(recorder.inputs(),
              Statements{"SELECT id, template, title, home, client_id FROM "
                         "`jdb`.`jx_template_styles` ORDER BY client_id, home DESC"});

    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "no table\n"});
    rows = listJoomlaTemplates(site());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().error, "mysql: exit status 1: no table");
    EXPECT_EQ(rows.error().message, "Templates konnten nicht gelesen werden");
}

TEST_F(JoomlaTemplateChanges, ActivationLeavesOneDefaultForTheStylesClient) {
    {
        exec::RecordingRunner recorder;
        // The look-up for style 10 prints 1, and this becomes the client_id in the statement that
        // clears the old default.
        recorder.answer({"mysql"}, exec::RunResult{.exitCode = 0, .out = "1\n"});
        ASSERT_TRUE(activateJoomlaTemplate(site(), 10));
        // The order is essential: clearing comes before setting, since the reverse would wipe the
        // new default too. Styles of other clients are untouched because the clearing is limited
        // to client_id=1.
        EXPECT_EQ(recorder.inputs(),
                  (Statements{"SELECT client_id FROM `jdb`.`jx_template_styles` WHERE id=10",
                              "UPDATE `jdb`.`jx_template_styles` SET home='0' WHERE client_id=1",
                              "UPDATE `jdb`.`jx_template_styles` SET home='1' WHERE id=10"}));
    }
    // No such style, a client id that is no number, a failing look-up: nothing changes.
    for (exec::RunResult said :
         {exec::RunResult{.exitCode = 0, .out = ""},
          exec::RunResult{.exitCode = 0, .out = "1; DROP\n"}, exec::RunResult{.exitCode = 1}}) {
        // Each outcome gets its own recorder, so the count below covers a single activation.
        exec::RecordingRunner recorder;
        recorder.answer({"mysql"}, said);
        auto activated = activateJoomlaTemplate(site(), 99);
        ASSERT_FALSE(activated);
        EXPECT_EQ(activated.error().status, 400);
        EXPECT_EQ(activated.error().error, "template style not found");
        EXPECT_EQ(activated.error().message, "Template-Style nicht gefunden");
        // Only the look-up ran. Had the clearing gone ahead for a style that does not exist, the
        // client would be left with no default at all.
        EXPECT_EQ(recorder.inputs().size(), 1u);
    }
    // SetUp() wrote this file, so it has to be deleted to reach the refusal for an unreadable
    // configuration.
    std::filesystem::remove(home / "public_html/configuration.php");
    exec::RecordingRunner recorder;
    EXPECT_EQ(activateJoomlaTemplate(site(), 1).error().message,
              "configuration.php konnte nicht gelesen werden");
    EXPECT_EQ(listJoomlaTemplates(site()).error().message,
              "configuration.php konnte nicht gelesen werden");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::joomla
