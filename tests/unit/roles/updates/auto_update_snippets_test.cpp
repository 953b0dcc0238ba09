// The unattended-upgrades snippets' texts and the channel the source lists name.
#include "roles/updates/auto_update_snippets.hpp"

#include <gtest/gtest.h>

namespace tamrel::roles {
namespace {

// Pins texts that have no parameters by their byte count, so a changed character that alters the
// length is noticed even where it looks the same on screen.
TEST(AutoUpdateSnippets, FixedTextsHaveTheirExactLength) {
    // The dashes and the ellipsis are three bytes each; a plain "-" or "..." changes the length.
    EXPECT_EQ(securityUpdatesSnippet.size(), 596u);
    EXPECT_EQ(releaseInfoSnippet.size(), 453u);
    EXPECT_TRUE(securityUpdatesSnippet.ends_with("};\n"));
}

// The panel snippet is compared whole, the other two only by the parts that carry a value or close
// the text.
TEST(AutoUpdateSnippets, BuiltTextsCarryTheirValues) {
    EXPECT_EQ(panelUpdatesSnippet("testing", "pkg.example"),
              "// tamrel — auto-update the panel + agent from the tamrel testing channel,\n"
              "// so fixes and the Roundcube→SOGo cutover reach the fleet without a manual "
              "click.\n"
              "// Opt-out: set TAMREL_AUTO_UPDATE=off in the agent environment.\n"
              "Unattended-Upgrade::Origins-Pattern {\n"
              "    \"site=pkg.example,component=testing\";\n"
              "};\n");
    EXPECT_NE(autoUpdatesSnippet("trixie").find("    \"origin=,archive=trixie\";\n"),
              std::string::npos);
    std::string php = phpAutoPatchSnippet("php.example");
    // The host lands in the origin pattern, while the package list stays fixed to names beginning
    // with php.
    EXPECT_NE(php.find("Unattended-Upgrade::Allowed-Origins {\n    \"origin=php.example\";\n};\n"),
              std::string::npos);
    EXPECT_TRUE(php.ends_with("Unattended-Upgrade::Package-Whitelist {\n    \"php*\";\n};\n"));
}

// Scheme, user, port and path are all dropped. An IPv6 host keeps its brackets, and the colons
// inside them must not be taken for the start of a port: "[2001:db8::1]:443" gives
// "[2001:db8::1]".
TEST(AutoUpdateSnippets, UrlHostName) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://git.example.de/api/packages/x/debian", "git.example.de"},
        {"https://pkg.example:8443/debian", "pkg.example"},
        {"http://user@pkg.example/", "pkg.example"},
        {"https://pkg.example", "pkg.example"},
        {"https://[2001:db8::1]:443/x", "[2001:db8::1]"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(urlHostName(url), host) << url;
}

// aptComponentOf goes through the lists in order and takes the channel from an active line that
// names the host. Whatever yields no channel falls back to "stable".
TEST(AutoUpdateSnippets, ChannelOfTheSourceLists) {
    const std::string host = "pkg.example";
    const std::string testing =
        "deb [signed-by=/k.asc] https://pkg.example/debian trixie testing\n";
    struct Case {
        // Each element is the text of one whole source list, which may hold several lines.
        std::vector<std::string> lists;
        const char* channel;
        const char* why;
    };
    // The search does not stop at the first mention of the host. A comment naming it, or a line
    // ending in "main", is passed over, and the "testing" line after it still decides.
    const Case cases[] = {
        {{}, "stable", "no list names the repository"},
        {{testing}, "testing", "the component as written"},
        {{"deb https://pkg.example/debian trixie Testing\n"}, "stable", "letter case matters"},
        {{"# deb https://pkg.example/debian trixie testing\n"}, "stable", "a comment is skipped"},
        {{"deb https://other.example/debian trixie testing\n"}, "stable", "another repository"},
        {{"deb https://other.example/d trixie testing\n# pkg.example\n", testing},
         "testing",
         "a list that only mentions the host gives nothing, the next one does"},
        {{"  deb https://pkg.example/debian trixie testing  \t\n"}, "testing", "blanks trimmed"},
        {{"deb https://pkg.example/debian trixie main\n" + testing},
         "testing",
         "a line ending in another component is passed over"},
    };
    for (const Case& c : cases) EXPECT_EQ(aptComponentOf(c.lists, host), c.channel) << c.why;
}

// Only the ID field counts: Ubuntu's ID_LIKE=debian is not enough to pass as Debian.
TEST(AutoUpdateSnippets, DebianTest) {
    EXPECT_TRUE(isDebianOSRelease("PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\n"));
    EXPECT_FALSE(isDebianOSRelease("ID=ubuntu\nID_LIKE=debian\n"));
}

}  // namespace
}  // namespace tamrel::roles
