// The permission repair and the relocation of stray subdomain directories through the running
// agent, on a site created through the API and served by nginx.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "filemanager_fixture.hpp"
#include "support/files.hpp"
#include "support/open_gate.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// Puts homes and stray directories into a wrong state, calls the agent's permission repair or
// subdomain relocation, and checks modes, owners and the answers, in places also what nginx
// serves. The set-up starts the web agent first because alice's site is created through its API;
// bob is added directly as a second customer. Stray directories are placed straight below
// /var/www/customers, and a relocation should bring them to the "subdomains" of the customer. The
// tests work on the same two homes, so several of them first clear what they depend on.
class FileManagerRepair : public FileManagerSuite {
  protected:
    static void SetUpTestSuite() {
        startWebAgent();
        createSite("alice", "alice.test");
        addCustomer("bob");
        shell("echo 'root only' >/root/secret && chmod 0600 /root/secret");
    }

    // Parses the number at the start of the output and ignores the line break after it; a command
    // that prints no number makes std::stoul throw. Also used for counts.
    static unsigned idOf(const std::string& command) {
        return std::stoul(runShell(command).output);
    }

    static HttpResponse relocate(const std::string& parent, const std::string& label) {
        return client->post("/api/v1/filemanager/relocate-subdomain",
                            {{"parent_user", parent}, {"label", label}});
    }

    // A skip is not an error: the status is 200 and "relocated" is false, so only the reason tells
    // the cases apart. The data object is compared whole, so an extra field would fail too.
    static void expectSkipped(const HttpResponse& r, const std::string& message,
                              const std::string& reason) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], message) << r.body;
        EXPECT_EQ(r.json()["data"], (Json{{"relocated", false}, {"reason", reason}})) << r.body;
    }

    // A vhost for a subdomain whose document root lies below alice's "subdomains".
    static void serveSubdomain(const std::string& label) {
        ASSERT_TRUE(fs::writeFileAtomic(
            "/etc/nginx/sites-enabled/alice-" + label + ".alice.test.conf",
            "server {\n    listen 80;\n    server_name " + label +
                ".alice.test;\n    root /var/www/customers/alice/subdomains/" + label + ";\n}\n",
            0644));
        // The reload happens only if the configuration test passes. It returns before the new
        // workers have taken over, which is why callers go on with expectServed, which waits.
        shell("nginx -t 2>&1 && systemctl reload nginx");
    }
};

// The whole home: fixed modes by kind, the tree the customer's, the home <user>:www-data 0710;
// links and what they point at stay as they are, the link to the customer's log directory among
// them, and root's snapshots before staging pushes stay root's; nginx still serves and no other
// customer reads into the home.
TEST_F(FileManagerRepair, RepairsModesAndOwnersOfTheHome) {
    std::string home = homeOf("alice");
    // Each entry starts out wrong in its own way: too closed (sub, private, repair.txt), too open
    // (run.sh), owned by root (the tree below sub), and the home itself at 0751.
    shell(
        "cd " + home + " && mkdir -p public_html/sub/deep private && echo served " +
        ">public_html/repair.txt && echo '<?php' >public_html/wp-config.php && echo x >" +
        "public_html/sub/deep/run.sh && chmod 0700 public_html/sub private && chmod 0777 " +
        "public_html/sub/deep/run.sh && chmod 0600 public_html/repair.txt && chown -R root:root " +
        "public_html/sub && ln -s /root/secret public_html/secret && chmod 0751 " + home +
        " && install -d -m 0700 .tamrel-prepush .tamrel-prepush/1700000000 " +
        ".tamrel-prepush/1700000000/files && echo x " +
        ">.tamrel-prepush/1700000000/files/page.html");
    // Counted before the repair. The prune drops the snapshot directory with all below it, and
    // links are left out; the home itself counts as one.
    unsigned entries = idOf("find " + home + " -path " + home +
                            "/.tamrel-prepush -prune -o ! -type l -print | wc -l");
    HttpResponse r = client->post("/api/v1/filemanager/fix-permissions", {{"username", "alice"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The agent's number must cover all of those entries, so one that was missed, or a link or
    // snapshot touched by mistake, shows up here.
    EXPECT_EQ(r.json()["data"]["fixed"], entries);
    EXPECT_EQ(r.json()["message"],
              fmt::format("{} permissions fixed (files: 644, dirs: 755, home: 710)", entries));

    // Looked up at run time, since the numbers differ from host to host.
    unsigned alice = idOf("id -u alice");
    unsigned aliceGroup = idOf("id -g alice");
    unsigned webGroup = idOf("getent group www-data | cut -d: -f3");
    // With 0710 the group www-data may pass through the home but not list it, and other users can
    // do neither.
    EXPECT_EQ(modeOf(home), 0710u);
    EXPECT_EQ(ownerOf(home), alice);
    EXPECT_EQ(groupOf(home), webGroup);
    EXPECT_EQ(runShell("readlink " + home + "/logs").output, "/var/log/tamrel-sites/alice\n");
    EXPECT_EQ(runShell("stat -c '%U:%G %a' /var/log/tamrel-sites/alice").output,
              "root:alice 750\n");
    // Below the home the group is the customer's own; www-data is the group of the home alone.
    for (const char* dir : {"public_html", "public_html/sub", "public_html/sub/deep", "private"}) {
        EXPECT_EQ(modeOf(home + "/" + dir), 0755u) << dir;
        EXPECT_EQ(ownerOf(home + "/" + dir), alice) << dir;
        EXPECT_EQ(groupOf(home + "/" + dir), aliceGroup) << dir;
    }
    // The exception to 0644: wp-config.php gets no access for others.
    EXPECT_EQ(modeOf(home + "/public_html/wp-config.php"), 0640u);
    // The execute bits are taken away, whatever the file is.
    EXPECT_EQ(modeOf(home + "/public_html/sub/deep/run.sh"), 0644u);
    EXPECT_EQ(modeOf(home + "/public_html/repair.txt"), 0644u);
    EXPECT_EQ(ownerOf(home + "/public_html/sub/deep/run.sh"), alice);
    // Following the link in public_html would have changed this file to 0644 and given it to
    // alice.
    EXPECT_EQ(modeOf("/root/secret"), 0600u);
    EXPECT_EQ(ownerOf("/root/secret"), 0u);
    EXPECT_EQ(runShell("cd " + home + " && stat -c '%U %a' .tamrel-prepush " +
                       ".tamrel-prepush/1700000000/files/page.html")
                  .output,
              "root 700\nroot 644\n");

    expectServed("alice.test", "/repair.txt", "served\n");
    // The file itself is 0644, so it is the mode of the home that keeps bob out.
    EXPECT_NE(runShell("runuser -u bob -- cat " + home + "/public_html/repair.txt").status, 0);
    EXPECT_NE(runShell("runuser -u bob -- ls " + home).status, 0);
}

// A sub-directory: the home and the logs keep their modes, the sub-tree goes to the customer.
TEST_F(FileManagerRepair, RepairsASubTreeOnly) {
    std::string home = homeOf("bob");
    // The logs get an unusual 0770 on purpose: if the repair went beyond the sub-tree, the mode
    // would change.
    shell("mkdir -p " + home + "/public_html/part && echo p >" + home +
          "/public_html/part/p.txt && chown -R root:root " + home + "/public_html/part && chmod " +
          "0700 " + home + "/public_html/part && chmod 0770 " + home + "/logs");
    HttpResponse r = client->post("/api/v1/filemanager/fix-permissions",
                                  {{"username", "bob"}, {"path", "public_html/part"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The directory and the one file in it.
    EXPECT_EQ(r.json()["data"]["fixed"], 2);
    EXPECT_EQ(modeOf(home), 0710u);
    EXPECT_EQ(modeOf(home + "/logs"), 0770u);
    EXPECT_EQ(modeOf(home + "/public_html/part"), 0755u);
    EXPECT_EQ(ownerOf(home + "/public_html/part/p.txt"), idOf("id -u bob"));

    // A capital letter is refused and not folded to "bob", who does exist.
    HttpResponse capital =
        client->post("/api/v1/filemanager/fix-permissions", {{"username", "Bob"}});
    EXPECT_EQ(capital.status, 400);
    EXPECT_EQ(capital.json()["error"], "invalid username");
    HttpResponse out = client->post("/api/v1/filemanager/fix-permissions",
                                    {{"username", "bob"}, {"path", "../alice"}});
    EXPECT_EQ(out.status, 403);
    EXPECT_EQ(out.json()["error"], "path outside allowed directory");
    EXPECT_EQ(out.json()["message"], "");
}

TEST_F(FileManagerRepair, RelocationSkipsWhatIsNoStrayDirectory) {
    // A label must work as one part of a host name: no dot, no hyphen at either end, and below no
    // more than 63 characters, hence the 64.
    for (const char* label : {"a.b", "-ab", "ab-"}) {
        HttpResponse r = relocate("alice", label);
        EXPECT_EQ(r.status, 400) << label;
        EXPECT_EQ(r.json()["error"], "invalid identifier") << label;
        EXPECT_EQ(r.json()["message"], "Ungültiger Parent-User oder Label");
    }
    EXPECT_EQ(relocate("alice", std::string(64, 'a')).json()["error"], "invalid identifier");
    // Well formed, so it passes the identifier check and fails only when the user is looked up.
    HttpResponse ghost = relocate("ghost", "blog");
    EXPECT_EQ(ghost.status, 400);
    EXPECT_EQ(ghost.json()["error"], "parent user not found");
    EXPECT_EQ(ghost.json()["message"], "Parent-User existiert nicht");

    // The directory of that name is bob's home; moving it would hand his files to alice.
    expectSkipped(relocate("alice", "bob"), "übersprungen",
                  "label is a real linux user — left untouched");
    // A label of digits is held against the user IDs as well, 33 being www-data on Debian.
    expectSkipped(relocate("alice", "33"), "übersprungen",
                  "label is a real linux user — left untouched");
    expectSkipped(relocate("alice", "nothing"), "nichts zu tun", "no stray top-level directory");
    // Only directories owned by root count as stray, so one that belongs to bob is left alone.
    shell("mkdir -p /var/www/customers/owned && chown bob /var/www/customers/owned");
    expectSkipped(relocate("alice", "owned"), "übersprungen",
                  "orphan not root-owned — left untouched");
    // The target already holds a file, and a relocation must not mix with or replace what is
    // there.
    shell(
        "mkdir -p /var/www/customers/full /var/www/customers/alice/subdomains/full && touch "
        "/var/www/customers/alice/subdomains/full/x");
    expectSkipped(relocate("alice", "full"), "bereits vorhanden",
                  "target docroot already populated");
    // A skip leaves the directory in place, which the two answers above do not prove by
    // themselves.
    EXPECT_TRUE(exists("/var/www/customers/full"));
    EXPECT_TRUE(exists("/var/www/customers/owned"));
}

// With and without an existing "subdomains": the stray directory lands below the customer, the
// customer's with the group www-data, 0710, and nginx serves it.
TEST_F(FileManagerRepair, RelocatesStrayDirectoriesBelowTheCustomer) {
    std::string subdomains = homeOf("alice") + "/subdomains";
    // The test before this one may have left a "subdomains" behind, and the first half needs it
    // missing.
    shell("rm -rf " + subdomains +
          " && mkdir -p /var/www/customers/blog && echo blog "
          ">/var/www/customers/blog/index.html");
    HttpResponse r = relocate("alice", "blog");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Subdomain-Verzeichnis verschoben");
    EXPECT_EQ(r.json()["data"], (Json{{"relocated", true},
                                      {"from", "/var/www/customers/blog"},
                                      {"to", subdomains + "/blog"}}));
    unsigned alice = idOf("id -u alice");
    unsigned webGroup = idOf("getent group www-data | cut -d: -f3");
    EXPECT_FALSE(exists("/var/www/customers/blog"));
    // The relocation had to create "subdomains" itself, and gives it to the customer with 0750, so
    // nginx gets through by the group www-data.
    EXPECT_EQ(ownerOf(subdomains), alice);
    EXPECT_EQ(groupOf(subdomains), webGroup);
    EXPECT_EQ(modeOf(subdomains), 0750u);
    EXPECT_EQ(ownerOf(subdomains + "/blog"), alice);
    EXPECT_EQ(groupOf(subdomains + "/blog"), webGroup);
    EXPECT_EQ(modeOf(subdomains + "/blog"), 0710u);
    // The content changes owner too, not just the directory that was moved.
    EXPECT_EQ(ownerOf(subdomains + "/blog/index.html"), alice);
    serveSubdomain("blog");
    expectServed("blog.alice.test", "/index.html", "blog\n");
    // Nothing stray is left after the first call, so repeating it is answered as a skip.
    expectSkipped(relocate("alice", "blog"), "nichts zu tun", "no stray top-level directory");

    // An existing "subdomains" with an empty target directory.
    shell("mkdir -p " + subdomains +
          "/shop /var/www/customers/shop && echo shop "
          ">/var/www/customers/shop/index.html");
    // An empty target is no obstacle, unlike the populated one in the skip test.
    ASSERT_EQ(relocate("alice", "shop").status, 200);
    EXPECT_EQ(fileText(subdomains + "/shop/index.html"), "shop\n");
    EXPECT_EQ(modeOf(subdomains + "/shop"), 0710u);
    serveSubdomain("shop");
    expectServed("shop.alice.test", "/index.html", "shop\n");
}

// A target on another file system than the stray directory takes the copy's way: the tree
// arrives whole and the customer's, 0710, and the stray directory goes. While the agent makes
// the directory it copies into (held there by fanotify), the customer makes the target, holding a
// link to a file of root's: the copy is never written into the customer's directory, the
// relocation answers 500 with the stray directory kept and no copy left, and the file the link
// leads to is unchanged.
TEST_F(FileManagerRepair, ACopyAcrossFileSystemsNeverWritesIntoTheCustomersDirectory) {
    const std::string subdomains = homeOf("alice") + "/subdomains";
    // A rename cannot cross from one file system to another, so the tmpfs mounted on "subdomains"
    // forces the copy. It is mounted with alice as owner, the group www-data and 0750, as the
    // relocation would create the directory.
    shell("rm -rf " + subdomains + " && mkdir " + subdomains +
          " && mount -t tmpfs -o mode=0750,uid=$(id -u alice),gid=$(id -g www-data) tmpfs " +
          subdomains);
    // Runs even when a fatal assertion leaves the test early, so the mount does not stay for the
    // next test. The unmount comes first, because a mount point in use cannot be removed.
    struct Unmount {
        std::string dir;
        ~Unmount() { (void)runShell("umount " + dir + " && rm -rf " + dir); }
    } unmount{subdomains};
    shell(
        "mkdir -p /var/www/customers/docs/sub && echo docs >/var/www/customers/docs/index.html && "
        "echo deep >/var/www/customers/docs/sub/deep.html");
    HttpResponse r = relocate("alice", "docs");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(exists("/var/www/customers/docs"));
    EXPECT_EQ(fileText(subdomains + "/docs/sub/deep.html"), "deep\n");
    EXPECT_EQ(ownerOf(subdomains + "/docs/sub/deep.html"), idOf("id -u alice"));
    EXPECT_EQ(modeOf(subdomains + "/docs"), 0710u);
    // The -A also lists names with a leading dot, so a forgotten working copy would show up here.
    EXPECT_EQ(runShell("ls -A " + subdomains).output, "docs\n");

    shell("echo 'root only' >/root/secret && chmod 0600 /root/secret");
    shell("mkdir -p /var/www/customers/shop && echo shop >/var/www/customers/shop/index.html");
    {
        // Declared before the gate, whose callback writes to it, so it outlives the gate.
        bool filled = false;
        OpenGate gate(
            subdomains,
            [&](const std::string& name) {
                // Acts only on the first sight of the agent's working directory. Later events must
                // not repeat the mkdir, which would fail on the existing directory.
                if (!name.starts_with(".tamrel-move-") || filled) return;
                filled = true;
                // Done as alice, so it is what a customer could do alone. A copy written to the
                // target's index.html would pass through the link and overwrite root's file.
                shell("runuser -u alice -- sh -c 'mkdir " + subdomains + "/shop && ln -s " +
                      "/root/secret " + subdomains + "/shop/index.html'");
            },
            true);
        HttpResponse raced = relocate("alice", "shop");
        // Proves that the target really was made during the copy; without this, a 500 for another
        // reason could pass for the one wanted.
        EXPECT_TRUE(filled);
        EXPECT_EQ(raced.status, 500) << raced.body;
        EXPECT_EQ(raced.json()["message"], "Verschieben fehlgeschlagen");
        // The finished copy is put in place by a rename, which fails on a directory that is not
        // empty, so alice's directory is neither replaced nor merged.
        EXPECT_THAT(raced.json()["error"].get<std::string>(), HasSubstr("Directory not empty"));
    }
    EXPECT_EQ(fileText("/root/secret"), "root only\n");
    EXPECT_EQ(runShell("stat -c '%F %U' " + subdomains + "/shop/index.html").output,
              "symbolic link alice\n");
    EXPECT_EQ(fileText("/var/www/customers/shop/index.html"), "shop\n");
    // Only the first relocation's result and alice's own directory remain, and no working copy.
    EXPECT_EQ(runShell("ls -A " + subdomains).output, "docs\nshop\n");
    shell("rm -rf /var/www/customers/shop");
}

// A "subdomains" that is a link out of the home stops the relocation before anything moves.
TEST_F(FileManagerRepair, RelocationNeverFollowsALinkedSubdomainsDirectory) {
    std::string bobHome = homeOf("bob");
    // Bob's own "subdomains" is replaced by a link to a directory of root's, so following it would
    // put the stray files outside his home.
    shell("rm -rf " + bobHome +
          "/subdomains && mkdir -p /root/elsewhere && ln -s /root/elsewhere " + bobHome +
          "/subdomains && mkdir -p /var/www/customers/linked && echo l " +
          ">/var/www/customers/linked/index.html");
    HttpResponse r = relocate("bob", "linked");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "subdomains-Verzeichnis konnte nicht angelegt werden");
    // The failure must come before the move: the stray file is still in place and the link's
    // target stays empty.
    EXPECT_TRUE(exists("/var/www/customers/linked/index.html"));
    EXPECT_EQ(runShell("ls -A /root/elsewhere").output, "");
}

}  // namespace
}  // namespace tamrel::test
