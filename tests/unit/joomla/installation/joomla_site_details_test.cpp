// The details of a Joomla installation, written from one record: every source read, and each
// one missing leaving its field empty, "unknown" or an empty list.
#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/installation/joomla_site_details.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

// Reads the same home three times: empty and with a failing command line, then with every source
// answering, and last with a configuration that lacks the table prefix. Comparing the whole JSON
// text also fixes the order of the fields and shows that nothing else is written.
TEST(JoomlaSiteDetails, EverySourceReadAndEachMissingOneLeftEmpty) {
    test::TempDir home;
    const JoomlaSite site{.dir = home / "public_html", .user = "nobody", .home = home.path()};
    {
        // A directory without Joomla; the command line fails.
        exec::RecordingRunner recorder;
        // The customer's commands run through systemd-run, so this one answer makes both the
        // update check and the extension list fail.
        recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 1});
        EXPECT_EQ(dumpJson(toJson(readJoomlaDetails(site))),
                  R"({"joomla_version":"unknown","site_url":"","site_name":"","db_name":"",)"
                  R"("db_user":"","db_prefix":"","core_update":"unknown","extensions":[],)"
                  R"("templates":[]})");
    }
    // The file holds the database password as well, and the JSON expected below has no field for
    // it.
    home.write("public_html/configuration.php",
               "<?php\nclass JConfig {\n\tpublic $sitename = 'Verein';\n\tpublic $user = 'shop';\n"
               "\tpublic $password = 's3';\n\tpublic $db = 'jdb';\n\tpublic $dbprefix = 'jx_';\n"
               "\tpublic $live_site = 'https://verein.test';\n}\n");
    home.write("public_html/libraries/src/Version.php",
               "const MAJOR_VERSION = 5;\nconst MINOR_VERSION = 2;\nconst PATCH_VERSION = 3;");
    {
        exec::RecordingRunner recorder;
        // An announced version turns core_update into "available"; the number 5.3.0 itself is not
        // part of the details.
        recorder.answerContaining({"core:check-updates"},
                                  exec::RunResult{.exitCode = 0, .out = R"({"version":"5.3.0"})"});
        // The entry carries a key the details do not know, "extra", which has to be missing from
        // the result.
        recorder.answerContaining(
            {"extension:list"},
            exec::RunResult{.exitCode = 0,
                            .out =
                                R"([{"extension_id":700,"name":"Shop","type":"component",)"
                                R"("element":"com_shop","enabled":1,"version":"2.1","extra":1}])"});
        // One tab-separated row gives one template style: 11 and the last 0 come out as the
        // numbers id and client_id, while the home flag stays the string "1".
        recorder.answer({"mysql"},
                        exec::RunResult{.exitCode = 0, .out = "11\tcassiopeia\tDefault\t1\t0\n"});
        EXPECT_EQ(
            dumpJson(toJson(readJoomlaDetails(site))),
            R"({"joomla_version":"5.2.3","site_url":"https://verein.test","site_name":"Verein",)"
            R"("db_name":"jdb","db_user":"shop","db_prefix":"jx_","core_update":"available",)"
            R"("extensions":[{"extension_id":700,"name":"Shop","type":"component",)"
            R"("element":"com_shop","enabled":1,"version":"2.1"}],)"
            R"("templates":[{"id":11,"template":"cassiopeia","title":"Default","home":"1",)"
            R"("client_id":0}]})");
    }

    // Without a table prefix the template styles are not read.
    home.write("public_html/configuration.php",
               "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $db = 'jdb';\n}\n");
    // No answers are prepared, as the point is which commands are run at all.
    exec::RecordingRunner unprefixed;
    EXPECT_TRUE(readJoomlaDetails(site).templates.empty());
    // The prefix is part of Joomla's table names, so without one there is no table to ask for, and
    // the client must not even be started.
    for (const auto& call : unprefixed.calls()) EXPECT_NE(call[0], "mysql");
}

}  // namespace
}  // namespace tamrel::joomla
