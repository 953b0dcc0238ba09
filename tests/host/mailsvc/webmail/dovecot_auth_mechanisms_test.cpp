// The start-up step that lets webmail log in with PLAIN and LOGIN: Dovecot's snippet written once,
// reloaded once, and kept when the reload fails.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/webmail/webmail_startup_steps.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DovecotAuthMechanisms, TheSnippetIsWrittenOnceAndReloadedWhateverTheReloadSays) {
    std::filesystem::remove(mailsvc::gatewayAuthConf);
    size_t before = systemctlCalls().size();
    mailsvc::ensureDovecotAuthMechanisms();
    EXPECT_EQ(fileText(mailsvc::gatewayAuthConf), "auth_mechanisms = plain login\n");
    EXPECT_THAT(callsSince(before), ElementsAre("reload dovecot"));
    EXPECT_EQ(runShell("doveconf -h auth_mechanisms").output, "plain login\n");

    before = systemctlCalls().size();
    mailsvc::ensureDovecotAuthMechanisms();
    EXPECT_THAT(callsSince(before), IsEmpty());

    // A reload that fails keeps the snippet for Dovecot's next start, and is not run again.
    std::filesystem::remove(mailsvc::gatewayAuthConf);
    injectSystemctlFailure("reload dovecot");
    before = systemctlCalls().size();
    mailsvc::ensureDovecotAuthMechanisms();
    clearSystemctlFailures();
    EXPECT_EQ(fileText(mailsvc::gatewayAuthConf), "auth_mechanisms = plain login\n");
    EXPECT_THAT(callsSince(before), ElementsAre("reload dovecot"));
}

}  // namespace
}  // namespace tamrel::test
