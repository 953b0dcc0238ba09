// The core checksum check under the recording runner: a failed check lists what wp-cli named on
// its error output, without level words, and the answer's keys stay as the panel reads them.
#include "wordpress/security/wp_checksum_check.hpp"

#include <gtest/gtest.h>

#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

TEST(WPChecksumCheck, PassedFailedAndFailedWithoutANamedFile) {
    const WPSite site = test::nobodysSite();
    struct Case {
        exec::RunResult said;
        const char* answer;
    };
    for (const Case& c : {
             Case{test::said(0, "Success: WordPress installation verifies against checksums.\n"),
                  R"({"passed":true,"issues":null,)"
                  R"("output":"Success: WordPress installation verifies against checksums."})"},
             Case{test::said(1, "",
                             "Warning: File doesn't verify against checksum: wp-login.php\n"
                             "  Warning: File should not exist: wp-x.php \n\n"
                             "Error: WordPress installation doesn't verify against checksums.\n"),
                  R"({"passed":false,"issues":["File doesn't verify against checksum: )"
                  R"(wp-login.php","File should not exist: wp-x.php",)"
                  R"("WordPress installation doesn't verify against checksums."],"output":""})"},
             Case{test::said(1, "partial"), R"({"passed":false,"issues":null,"output":""})"},
         }) {
        exec::RecordingRunner recorder;
        recorder.answerContaining({"verify-checksums"}, c.said);
        EXPECT_EQ(dumpJson(tamrel::toJson(verifyWPChecksums(site))), c.answer);
        EXPECT_EQ(test::wpCommands(recorder), (test::Calls{{"core", "verify-checksums"}}));
    }
}

}  // namespace
}  // namespace tamrel::wordpress
