#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/host/dpkg_version.hpp"
#include "core/host/os_release.hpp"
#include "security/config/ssh_directives.hpp"
#include "security/config/ssh_settings.hpp"

namespace tamrel::security {
namespace {

TEST(OSRelease, ReadsIdAndVersionWithoutQuotes) {
    host::OSRelease r = host::osReleaseFrom(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=\"debian\"\n  VERSION_ID=\"12\"  \n"
        "id=other\nno equals sign\n");
    EXPECT_EQ(r.id, "debian");
    EXPECT_EQ(r.versionId, "12");
    EXPECT_EQ(host::osReleaseFrom("ID=debian\nID=ubuntu\nVERSION_ID=\"\"\"\n").id, "ubuntu");
    EXPECT_EQ(host::osReleaseFrom("ID=debian\n").versionId, "");
}

TEST(DpkgVersion, GivesTheInstalledVersionOrNothing) {
    EXPECT_FALSE(host::dpkgVersion("dpkg").empty());
    EXPECT_EQ(host::dpkgVersion("tamrel-no-such-package"), "");
    EXPECT_EQ(host::dpkgVersion("-W"), "");
}

TEST(SSHDirectives, TheDumpGivesTheFirstValueOfAKeyInAnyCase) {
    const std::string dump = "port 2222\npermitrootlogin without-password\nport 22\nnovalue\n";
    EXPECT_EQ(effectiveSSHDirective(dump, "Port"), "2222");
    EXPECT_EQ(effectiveSSHDirective(dump, "PermitRootLogin"), "without-password");
    EXPECT_EQ(effectiveSSHDirective(dump, "NoValue"), "");

    SSHSettings fromDump = effectiveSSHSettings(SSHDirectiveReader(dump, "Port 1\n", "Port 2\n"));
    EXPECT_EQ(fromDump.port, "2222") << "the files are not read when the dump has content";
    EXPECT_EQ(fromDump.permitRootLogin, "prohibit-password");
    EXPECT_EQ(fromDump.passwordAuthentication, "yes");
}

TEST(SSHDirectives, WithoutADumpTheDropInWinsOverTheMainFile) {
    SSHSettings s = effectiveSSHSettings(
        SSHDirectiveReader("  \n", "Port 2200\nPermitRootLogin yes\n#PasswordAuthentication no\n",
                           "PermitRootLogin no\n"));
    EXPECT_EQ(s.port, "2200");
    EXPECT_EQ(s.permitRootLogin, "no");
    EXPECT_EQ(s.passwordAuthentication, "yes");

    SSHSettings none = effectiveSSHSettings(SSHDirectiveReader("", "", ""));
    EXPECT_EQ(none.port, "22");
    EXPECT_EQ(none.permitRootLogin, "prohibit-password");
    EXPECT_EQ(none.passwordAuthentication, "yes");
}

TEST(SSHDirectives, SettingOneDirectiveKeepsEveryOtherLine) {
    EXPECT_EQ(withSSHDirective("", "PermitRootLogin", "no"), "PermitRootLogin no\n");
    const std::string once = withSSHDirective("# head\nPort 2222", "PermitRootLogin", "no");
    EXPECT_EQ(once, "# head\nPort 2222\nPermitRootLogin no\n");
    EXPECT_EQ(withSSHDirective(once, "PermitRootLogin", "yes"),
              "# head\nPort 2222\nPermitRootLogin yes\n");
    // Only the first line naming it changes; a longer name or a comment is no match.
    EXPECT_EQ(withSSHDirective("PasswordAuthenticationX yes\n\tPasswordAuthentication\tyes\n"
                               "#PasswordAuthentication yes\nPasswordAuthentication yes\n",
                               "PasswordAuthentication", "no"),
              "PasswordAuthenticationX yes\nPasswordAuthentication no\n"
              "#PasswordAuthentication yes\nPasswordAuthentication yes\n");
}

TEST(SSHRequest, FieldsAreCheckedAndThePortWrittenInItsPlainForm) {
    struct Case {
        updateSSHRequest request;
        std::string error;  // empty: accepted
        std::string port;   // the port after the check
    };
    const std::vector<Case> cases = {
        {{"0", "", ""}, "invalid port number", ""},
        {{"65536", "", ""}, "invalid port number", ""},
        {{"22a", "", ""}, "invalid port number", ""},
        {{"-22", "", ""}, "invalid port number", ""},
        {{"1", "", ""}, "", "1"},
        {{"65535", "", ""}, "", "65535"},
        {{"0022", "", ""}, "", "22"},
        {{"", "without-password", ""}, "invalid PermitRootLogin value", ""},
        {{"", "forced-commands-only", "no"}, "", ""},
        {{"", "no", "No"}, "invalid PasswordAuthentication value", ""},
        {{"", "", ""}, "", ""},
    };
    for (Case c : cases) {
        auto refused = checkSSHRequest(c.request);
        EXPECT_EQ(refused ? refused->error : "", c.error) << c.request.Port;
        if (!refused) EXPECT_EQ(c.request.Port, c.port);
    }
    updateSSHRequest bad{"", "", "maybe"};
    EXPECT_EQ(checkSSHRequest(bad)->message, "Allowed values: yes, no");
}

TEST(SSHRequest, TheDropInHoldsOnlyTheGivenFields) {
    const std::string header = "# Managed by tamrel Sitedesk \u2014 do not edit manually.\n";
    EXPECT_EQ(renderSSHDropIn({"2222", "", ""}), header + "Port 2222\n");
    EXPECT_EQ(renderSSHDropIn({}), header);
    EXPECT_EQ(renderSSHDropIn({"22", "no", "no"}),
              header + "Port 22\nPermitRootLogin no\nPasswordAuthentication no\n");
}

}  // namespace
}  // namespace tamrel::security
