// Customer homes with a wrong owner or mode on a scratch web root: which homes are reported and
// how, and repairs that stop before they change anything, under the recording runner.
#include "sitetools/orphans/webroot_check.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace webroot_check_test {

namespace stdfs = std::filesystem;

using Calls = std::vector<std::vector<std::string>>;

// A finding is a variant of record types; the visit picks the toJson of the one it holds, so one
// comparison covers the kind, the keys and the values.
Json answerOf(const std::vector<WebrootFinding>& findings) {
    Json list = Json::array();
    for (const WebrootFinding& finding : findings) {
        list.push_back(std::visit([](const auto& record) { return toJson(record); }, finding));
    }
    return list;
}

// One home that is wrong twice over: it belongs to the user running the tests, expected to be
// root, and its mode is not 0710.
struct WebRoot {
    test::TempDir dir;
    Config cfg;
    WebRoot() {
        cfg.webRoot = dir.path();
        stdfs::create_directories(dir / "shopone");
        // Set explicitly because the mode of a new directory depends on the umask, and the
        // expected reason quotes it.
        stdfs::permissions(dir / "shopone", stdfs::perms(0755));
    }
};

TEST(WebrootCheck, ReportsTheWrongHomesOfCustomerNamesOnly) {
    WebRoot root;
    stdfs::create_directories(root.dir / "elsewhere");
    stdfs::create_directory_symlink(root.dir / "elsewhere", root.dir / "linked");
    root.dir.write("plainfile", "");
    stdfs::create_directories(root.dir / "Upper");
    exec::RecordingRunner recorder;

    // Only shopone is reported. The others are a link, a plain file, a name without a directory
    // and two that are no customer names; Upper does exist as a directory, so its name alone rules
    // it out.
    auto findings = checkWebroots(
        root.cfg, {"shopone", "linked", "plainfile", "nohome", "Upper", "../shopone"}, false);
    EXPECT_EQ(answerOf(findings),
              (Json::array(
                  {Json{{"username", "shopone"},
                        {"reason", "Besitzer=root:root Modus=0755 (Soll: shopone:www-data 0710)"},
                        {"fixed", false}}})));
    // With the last argument false the check only reports and runs no command.
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(WebrootCheck, AFailedRepairIsReportedWithItsError) {
    WebRoot root;
    // The directory gives daemon a home to be checked; its repair must then be refused because of
    // the account.
    stdfs::create_directories(root.dir / "daemon");
    exec::RecordingRunner recorder;
    // The answer is matched by the leading word, so it serves the whole useradd command. Its exit
    // code and message return in the error text, without the line break.
    recorder.answer({"useradd"}, exec::RunResult{.exitCode = 9, .err = "useradd: no way\n"});

    auto findings = checkWebroots(root.cfg, {"shopone", "daemon"}, true);
    ASSERT_EQ(findings.size(), 2u);
    // A missing account is made first; its failure stops the repair.
    EXPECT_EQ(answerOf({findings[0]}),
              (Json::array({Json{
                  {"username", "shopone"},
                  {"reason", "Besitzer=root:root Modus=0755 (Soll: shopone:www-data 0710)"},
                  {"fixed", false},
                  {"error", "User anlegen: useradd shopone: exit status 9: useradd: no way"}}})));
    // This is the complete list: nothing follows the failed useradd, and nothing is run for
    // daemon.
    EXPECT_EQ(recorder.calls(), (Calls{{"useradd", "-r", "-s", "/bin/false", "-m", "-d",
                                        root.dir / "shopone", "shopone"}}));
    // A system account keeps its files.
    const auto* kept = std::get_if<UnrepairedWebroot>(&findings[1]);
    // The pointer is null if the finding holds another record type, so this must stop the test
    // before it is used.
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(
        kept->error.starts_with("user daemon is not a customer account managed by this agent"))
        << kept->error;
    // The old mode shows that the repair did not get as far as the directory.
    EXPECT_EQ(stdfs::status(root.dir / "shopone").permissions(), stdfs::perms(0755));
}

}  // namespace webroot_check_test
}  // namespace tamrel::sitetools
