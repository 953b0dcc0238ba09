// The start-up steps that bring old vhosts up to the current templates (log format, text
// retrofits, body size), on real vhost files judged by the real "nginx -t".
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "roles/nginx_traffic_log.hpp"
#include "startup/vhosts/legacy_body_size.hpp"
#include "startup/vhosts/nginx_log_format.hpp"
#include "startup/vhosts/vhost_retrofits.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Puts vhosts into nginx's real directories, calls one or two startup steps directly and compares
// the files byte for byte or by counted pieces. The steps share a pattern the tests pin down:
// change only what matches exactly, keep mode and links, and put the old text back when nginx
// refuses the result. The log format has an order of its own, because its definition must exist
// before a vhost may name it. SetUp clears the files of the test before, so each test sees only
// its own vhosts.
constexpr const char* enabled = "/etc/nginx/sites-enabled/";
constexpr const char* available = "/etc/nginx/sites-available/";
// A std::string, so that it can be joined with literals in the shell commands below.
const std::string logFormatPath(nginx::trafficLogConf());

// A vhost with an HTTP and an HTTPS server block on `port` and port + 1000, each with the PHP
// location and the dot-file location at four blanks, and `extra` inside each block.
std::string twoBlockVhost(const std::string& name, int port, const std::string& extra = "") {
    std::string text;
    // Port 8101 gives blocks on 8101 and 9101. Both are plain listeners without certificates,
    // enough for steps that look at the text and for nginx's test.
    for (int p : {port, port + 1000}) {
        // The four blanks before both locations are what the retrofits search for; changing the
        // indentation here would leave them nothing to patch.
        text += "server {\n    listen 127.0.0.1:" + std::to_string(p) + ";\n    server_name " +
                name + ";\n    access_log /var/log/nginx/" + name + ".access.log;\n" + extra +
                "    location ~ /\\. {\n        deny all;\n    }\n\n"
                "    location ~ \\.php$ {\n        return 204;\n    }\n}\n";
    }
    return text;
}

// Counts occurrences, overlapping ones included, as the search moves on by one character: "aa" is
// found twice in "aaa". The pieces counted below cannot overlap themselves.
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Gives each test empty vhost directories and no log format file. There is no teardown, so a
// test's files stay until the next SetUp.
class NginxVhostSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        // One vhost left over from the refusal tests would make nginx reject the whole
        // configuration and fail the tests that follow.
        shell(std::string("rm -f ") + enabled + "* " + available + "*.conf " + logFormatPath);
    }
};

TEST_F(NginxVhostSteps, LogFormatIsWrittenWhenMissingAndVhostsSwitchThroughTheirLinks) {
    put(enabled + std::string("a.test.conf"), twoBlockVhost("a.test", 8101));
    // A link into sites-available, like the panel vhost: its file is rewritten with its mode,
    // and the link stays a link.
    put(available + std::string("b.test.conf"), twoBlockVhost("b.test", 8102), 0640);
    // Replacing the link by name would leave a regular file in sites-enabled and the old text in
    // sites-available; the checks on both paths below catch that.
    shell(std::string("ln -s ") + available + "b.test.conf " + enabled + "b.test.conf");
    // Switched already: another old-style directive in it is left.
    const std::string current =
        "server {\n    listen 127.0.0.1:8103;\n"
        "    access_log /var/log/nginx/c.access.log veltrax;\n"
        "    location /old { access_log /var/log/nginx/c2.access.log; }\n}\n";
    put(enabled + std::string("c.test.conf"), current);

    // Has to come before the vhost step: nginx refuses an access_log that names an undefined
    // format.
    startup::ensureNginxLogFormat();
    EXPECT_EQ(fileText(logFormatPath),
              "# Veltrax — Custom log format with inbound traffic tracking\n"
              "log_format veltrax '$remote_addr - $remote_user [$time_local] '\n"
              "                   '\"$request\" $status $body_bytes_sent '\n"
              "                   '\"$http_referer\" \"$http_user_agent\" $request_length';\n");
    EXPECT_EQ(modeOf(logFormatPath), 0644);
    startup::migrateVhostsToVeltraxLogFormat();

    for (const std::string& path :
         {enabled + std::string("a.test.conf"), available + std::string("b.test.conf")}) {
        std::string text = fileText(path);
        // Two, one for each server block, so a step that stopped after the first match would fail.
        EXPECT_EQ(count(text, ".access.log veltrax;"), 2) << path;
        EXPECT_THAT(text, Not(HasSubstr(".access.log;"))) << path;
    }
    EXPECT_EQ(modeOf(available + std::string("b.test.conf")), 0640);
    EXPECT_TRUE(std::filesystem::is_symlink(enabled + std::string("b.test.conf")));
    // The decision is made for the whole file: one directive that already names the format keeps
    // the file as it is, including the old-style one in /old.
    EXPECT_EQ(fileText(enabled + std::string("c.test.conf")), current);
    expectNginxAccepts();

    // An operator's own file under the name is left, whatever it holds.
    put(logFormatPath, "# operator's\n" + std::string(roles::nginxTrafficLogText));
    // The file exists, so it is not rewritten, although its text differs from the built-in one by
    // the added first line.
    startup::ensureNginxLogFormat();
    EXPECT_EQ(fileText(logFormatPath), "# operator's\n" + std::string(roles::nginxTrafficLogText));
}

TEST_F(NginxVhostSteps, AccessLogsStayWhenTheFormatCannotBeWritten) {
    const std::string vhost = twoBlockVhost("ro.test", 8111);
    put(enabled + std::string("ro.test.conf"), vhost);
    // conf.d read-only: the format file cannot be written.
    shell(
        "mount --bind /etc/nginx/conf.d /etc/nginx/conf.d && "
        "mount -o remount,bind,ro /etc/nginx/conf.d");
    startup::ensureNginxLogFormat();
    // Must notice by itself that the format is absent, since the step before it could not create
    // the file.
    startup::migrateVhostsToVeltraxLogFormat();
    // Undone before the checks, so that a failing one cannot leave conf.d read-only for the next
    // test.
    shell("umount /etc/nginx/conf.d");

    EXPECT_FALSE(std::filesystem::exists(logFormatPath));
    // Had the vhost been switched, it would name a format that is defined nowhere, and nginx would
    // not accept it.
    EXPECT_EQ(fileText(enabled + std::string("ro.test.conf")), vhost);
    expectNginxAccepts();
}

TEST_F(NginxVhostSteps, SwitchNginxRefusesPutsEveryVhostBack) {
    // A file under the format's name that defines no "veltrax": the switched vhosts name an
    // unknown format.
    put(logFormatPath, "# kept by an operator\n");
    // Two vhosts, because nginx tests the configuration as a whole: both have to return to their
    // old text, not just the one named in the error.
    const std::string a = twoBlockVhost("x.test", 8121), b = twoBlockVhost("y.test", 8122);
    put(enabled + std::string("x.test.conf"), a);
    put(enabled + std::string("y.test.conf"), b);

    // Called without the format step, with a file that exists but defines nothing. The file's
    // presence lets the switch begin, and only nginx's verdict stops it.
    startup::migrateVhostsToVeltraxLogFormat();

    EXPECT_EQ(fileText(enabled + std::string("x.test.conf")), a);
    EXPECT_EQ(fileText(enabled + std::string("y.test.conf")), b);
    expectNginxAccepts();
}

TEST_F(NginxVhostSteps, RetrofitsPatchEveryServerBlockAtFourBlankAnchorsOnly) {
    put(enabled + std::string("two.test.conf"), twoBlockVhost("two.test", 8131));
    // Eight blanks before one location and a tab before the other: valid nginx, but not the
    // anchor, so neither retrofit may touch it.
    const std::string deeper =
        "server {\n    listen 127.0.0.1:8132;\n"
        "        location ~ \\.php$ { return 204; }\n"
        "\tlocation ~ /\\. { deny all; }\n}\n";
    put(enabled + std::string("deeper.test.conf"), deeper);
    // Holds the marker in a comment: left, whatever else it lacks.
    const std::string marked = "# wp-admin/includes\n" + twoBlockVhost("marked.test", 8133);
    put(enabled + std::string("marked.test.conf"), marked);

    // The two steps use different anchors, the PHP location and the dot-file location, so both can
    // patch the same block.
    startup::retrofitWordPressPHPDenyRules();
    startup::retrofitWellKnownLocation();

    std::string two = fileText(enabled + std::string("two.test.conf"));
    // The position matters as much as the text: nginx takes the first regex location that matches,
    // so the deny rules have to stand above the general PHP location to have an effect.
    EXPECT_EQ(count(two,
                    "    location ~* ^/wp-admin/includes/.*\\.php$ { deny all; }\n"
                    "    location ~* ^/wp-includes/.*\\.php$ { deny all; }\n"
                    "    location ~* /wp-content/themes/[^/]+/patterns/.*\\.php$ { deny all; "
                    "}\n\n    location ~ \\.php$ {"),
              2);
    // With "^~" this prefix location wins over regex ones, so /.well-known/ is no longer caught by
    // the dot-file rule that denies everything.
    EXPECT_EQ(count(two,
                    "    location ^~ /.well-known/ {\n        try_files $uri =404;\n    }\n\n"
                    "    location ~ /\\. {"),
              2);
    EXPECT_EQ(fileText(enabled + std::string("deeper.test.conf")), deeper);
    std::string markedNow = fileText(enabled + std::string("marked.test.conf"));
    // The comment alone counts as proof that the rules are there, so not even the missing
    // wp-includes rule is added.
    EXPECT_THAT(markedNow, Not(HasSubstr("wp-includes")));
    // The marker belongs to the WordPress step only; the other retrofit still patches both blocks
    // of this file.
    EXPECT_EQ(count(markedNow, "location ^~ /.well-known/ {"), 2);
    expectNginxAccepts();

    // Done already: a second run changes nothing.
    startup::retrofitWordPressPHPDenyRules();
    startup::retrofitWellKnownLocation();
    // A second insertion would repeat the same "^~" location in a block, which nginx refuses as a
    // duplicate.
    EXPECT_EQ(fileText(enabled + std::string("two.test.conf")), two);
}

TEST_F(NginxVhostSteps, OneRefusedVhostPutsAllThreeBack) {
    // The first two vhosts would pass on their own; only the third turns the patched set into a
    // configuration nginx rejects.
    std::vector<std::pair<std::string, std::string>> vhosts = {
        {"p.test.conf", twoBlockVhost("p.test", 8141)},
        {"q.test.conf", twoBlockVhost("q.test", 8142)},
        // A plain /.well-known/ location: the added "^~" one duplicates it.
        {"r.test.conf",
         twoBlockVhost("r.test", 8143, "    location /.well-known/ { return 404; }\n")},
    };
    for (const auto& [name, text] : vhosts) put(enabled + name, text);
    // Proves that the set is valid beforehand, so the refusal that follows comes from the
    // retrofit.
    expectNginxAccepts();

    startup::retrofitWellKnownLocation();

    // All three are compared, since keeping the two harmless patches would leave the set half
    // changed.
    for (const auto& [name, text] : vhosts) EXPECT_EQ(fileText(enabled + name), text) << name;
}

TEST_F(NginxVhostSteps, OnlyTheExactOldBodySizeIsRaised) {
    // Covers the edges of the match: a tab, extra blanks and a blank before the semicolon still
    // count as 512m, while 512M and 1g are other spellings or values. 1512m contains 512m and
    // would become 12048m if only that piece were replaced.
    put(enabled + std::string("body.test.conf"),
        "server {\n    listen 127.0.0.1:8151;\n    client_max_body_size 512m;\n"
        "    location /a {\n\tclient_max_body_size   512m ;\n    }\n"
        "    location /b {\n        client_max_body_size 512M;\n    }\n"
        "    location /c {\n        client_max_body_size 1g;\n    }\n"
        "    location /d {\n        client_max_body_size 1512m;\n    }\n}\n",
        0600);

    startup::bumpLegacyNginxBodySize();

    // Blanks between name and value survive, as in /a, but the one before the semicolon is
    // dropped. The last three locations come back unchanged.
    EXPECT_EQ(fileText(enabled + std::string("body.test.conf")),
              "server {\n    listen 127.0.0.1:8151;\n    client_max_body_size 2048m;\n"
              "    location /a {\n\tclient_max_body_size   2048m;\n    }\n"
              "    location /b {\n        client_max_body_size 512M;\n    }\n"
              "    location /c {\n        client_max_body_size 1g;\n    }\n"
              "    location /d {\n        client_max_body_size 1512m;\n    }\n}\n");
    // The rewritten file must keep its narrow mode and not fall back to a default.
    EXPECT_EQ(modeOf(enabled + std::string("body.test.conf")), 0600);
    expectNginxAccepts();
}

TEST_F(NginxVhostSteps, RefusedTestLeavesTheLegacyBodySizeAsItWas) {
    const std::string legacy =
        "server {\n    listen 127.0.0.1:8152;\n    client_max_body_size 512m;\n}\n";
    put(enabled + std::string("legacy.test.conf"), legacy);
    // Another vhost nginx refuses: the whole test fails, so the raised limit must not stay.
    put(enabled + std::string("broken.test.conf"),
        "server {\n    listen 127.0.0.1:8153;\n    no_such_directive on;\n}\n");

    // The new limit is valid in itself, but the test also covers the broken vhost, so the step
    // sees a refusal and has to restore the old text.
    startup::bumpLegacyNginxBodySize();

    EXPECT_EQ(fileText(enabled + std::string("legacy.test.conf")), legacy);
}

}  // namespace
}  // namespace tamrel::test
