/*
 * Checks the pieces from which an rsync pull over ssh is put together, without running any
 * program. A request's fields are first judged for characters, form and, for the destination,
 * location, because they end up as arguments of rsync and ssh. The rest turns accepted fields into
 * the source and destination arguments, the port, the excludes, the ssh command and the options
 * that decide ownership and modes. Each function is called on its own, so the tests share no state
 * and need no order.
 */
#include "backup/rsync/rsync_pull.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::backup {
namespace {

// A request that passes every check. The tests change one field of a fresh copy, so a refusal can
// only come from that field.
RsyncRequest pull() {
    return {.SourceHost = "192.0.2.5",
            .SourceUser = "web1",
            .SourcePath = "/var/www/site",
            .DestPath = "/srv/copy"};
}

TEST(RsyncPull, FieldsCheckedInOrder) {
    EXPECT_EQ(rsyncRequestError(pull()), std::nullopt);
    struct Case {
        // A pointer to the member lets one loop overwrite whichever field the case is about.
        std::string RsyncRequest::*field;
        std::string value;
        std::string want;
    } cases[] = {
        {&RsyncRequest::SourcePath, "-e/x", "invalid source_path"},
        {&RsyncRequest::SourcePath, "/a..b", "invalid source_path"},
        {&RsyncRequest::SourcePath, "/a b", "invalid source_path"},
        {&RsyncRequest::DestPath, "/srv/../etc", "invalid dest_path"},
        {&RsyncRequest::DestPath, "srv/copy", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/srv/co;py", "invalid dest_path"},
        // --delete mirrors: never the root, a top-level or a system directory.
        {&RsyncRequest::DestPath, "/", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/etc", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/etc/nginx", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/srv", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/srv/", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/srvx/copy", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/usr/local/bin", "invalid dest_path"},
        {&RsyncRequest::DestPath, "/var/www/customers/alice/copy", "accepted"},
        {&RsyncRequest::DestPath, "/var/vmail/example.test", "accepted"},
        {&RsyncRequest::DestPath, "/home//bob/./in", "accepted"},
        {&RsyncRequest::SourceHost, "-oProxyCommand=x", "invalid source_host"},
        {&RsyncRequest::SourceHost, "a b", "invalid source_host"},
        {&RsyncRequest::SourceUser, "-oX", "invalid source_user"},
    };
    for (const Case& c : cases) {
        RsyncRequest request = pull();
        request.*c.field = c.value;
        // No error is turned into "accepted", so accepted and refused values share one column.
        // "/srv/" is refused like "/srv", since a trailing slash adds no component, and
        // "/srvx/copy" is refused because "/srv" must match as a whole component.
        EXPECT_EQ(rsyncRequestError(request).value_or("accepted"), c.want) << c.value;
    }
    // The destination is judged before the source's "..".
    RsyncRequest both = pull();
    both.SourcePath = "/a..b";
    both.DestPath = "/x/../y";
    EXPECT_EQ(rsyncRequestError(both), "invalid dest_path");
}

TEST(RsyncPull, CommandParts) {
    RsyncRequest request = pull();
    // The trailing slash makes rsync copy the directory's contents instead of the directory
    // itself. It is added when missing and not doubled when present.
    EXPECT_EQ(rsyncSource(request), "web1@192.0.2.5:/var/www/site/");
    request.SourcePath = "/var/www/site/";
    EXPECT_EQ(rsyncSource(request), "web1@192.0.2.5:/var/www/site/");
    EXPECT_EQ(rsyncDest("/srv/copy"), "/srv/copy/");
    EXPECT_EQ(rsyncDest("/srv/copy/"), "/srv/copy/");
    // Anything outside 1 to 65535 becomes 22. The value is judged at its full width: 70000 cut to
    // 16 bits would pass as 4464.
    for (auto [given, want] : std::vector<std::pair<std::int64_t, int>>{
             {0, 22}, {70000, 22}, {-1, 22}, {2222, 2222}, {65535, 65535}}) {
        EXPECT_EQ(rsyncPort(given), want) << given;
    }
    // Unusable patterns are dropped without an error, and the others keep their order.
    EXPECT_EQ(rsyncExcludeArgs({"*.log", "cache/", "a b", "x;y"}),
              (std::vector<std::string>{"--exclude=*.log", "--exclude=cache/"}));
    // One string, because rsync takes its remote shell as a single argument after -e. With
    // accept-new, ssh records a host it has not met and refuses one whose key has changed.
    EXPECT_EQ(rsyncSSHCommand("/tmp/rsync-key-ab", 2222, "/var/lib/tamrel/known_hosts"),
              "ssh -i /tmp/rsync-key-ab -p 2222 -o StrictHostKeyChecking=accept-new -o "
              "UserKnownHostsFile=/var/lib/tamrel/known_hosts");
    EXPECT_EQ(rsyncSSHCommand("", 22, "/k"),
              "ssh -p 22 -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=/k");
    // -a would keep owners, groups and device files, so the options after it take those back. The
    // modes lose setuid, setgid and write access for group and others.
    EXPECT_EQ(rsyncPullOptions(""),
              (std::vector<std::string>{"-az", "--no-devices", "--no-specials", "--safe-links",
                                        "--no-owner", "--no-group", "--chmod=ug-s,go-w"}));
    // With an owner, the two --no- options must go, since --chown works only while rsync is
    // setting owner and group. Directories become 755 and files 644, whatever the source had.
    EXPECT_EQ(rsyncPullOptions("web1"),
              (std::vector<std::string>{"-az", "--no-devices", "--no-specials", "--safe-links",
                                        "--chown=web1:web1", "--chmod=D755,F644"}));
    // The name is placed inside --chown=name:name, so it has to be a plain, non-empty account
    // name.
    EXPECT_TRUE(rsyncOwnerUsable("web1"));
    EXPECT_FALSE(rsyncOwnerUsable("web 1"));
    EXPECT_FALSE(rsyncOwnerUsable("-web1"));
    EXPECT_FALSE(rsyncOwnerUsable(""));
}

}  // namespace
}  // namespace tamrel::backup
