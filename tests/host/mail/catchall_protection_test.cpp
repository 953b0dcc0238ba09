// The start-up pass that gives each mailbox of a domain with a catch-all its identity line, on
// the real alias map with the real postmap and Postfix's own check.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/catchall_protection.hpp"
#include "mail/mail_paths.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string lookUp(const std::string& key) {
    return runShell("postmap -q " + key + " hash:" + mail::virtualAliasesFile).output;
}

TEST(CatchAllProtection, TheStartUpPassProtectsEachMailboxOnceAndPostfixAcceptsTheMap) {
    // A catch-all named twice (in another case), a mailbox that has its line already, one of a
    // sub-domain and one of a domain without a catch-all.
    const std::string aliases =
        "@a.test catch@c.test\n@A.test other@c.test\nkept@a.test kept@a.test\n";
    put(mail::virtualAliasesFile, aliases);
    shell(std::string("postmap ") + mail::virtualAliasesFile);
    put(mail::virtualMailboxUsersFile,
        "# Managed by tamrel Sitedesk\nAnn@a.test a.test/ann/\nkept@a.test a.test/kept/\n"
        "sub@x.a.test x.a.test/sub/\nbob@b.test b.test/bob/\n");

    StdoutCapture log;
    mail::MigrateCatchAllMailboxProtection();
    EXPECT_EQ(fileText(mail::virtualAliasesFile), aliases + "ann@a.test ann@a.test\n");
    EXPECT_EQ(lookUp("ann@a.test"), "ann@a.test\n");
    EXPECT_THAT(log.text(), Not(HasSubstr("postfix invalid")));
    EXPECT_EQ(runShell("postfix check").status, 0);

    // Every mailbox has its line: a second start appends nothing.
    mail::MigrateCatchAllMailboxProtection();
    EXPECT_EQ(fileText(mail::virtualAliasesFile), aliases + "ann@a.test ann@a.test\n");
    log.restore();
    EXPECT_THAT(log.text(), Not(HasSubstr("warn")));
}

}  // namespace
}  // namespace tamrel::test
