// The single-path routes of /api/v1/filemanager through the running agent, on customers laid out
// as site creation leaves them and on a site nginx serves.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filemanager_fixture.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// Requests go to a running agent over HTTP, and the effects are then checked on the host itself
// with shell commands and with the content, mode and owner of files. Accounts, the served site and
// /root/secret are made once for the suite, so homes keep what earlier tests left in them. Tests
// therefore work mostly in subdirectories of their own, such as listing, reading and dl. Refusals
// pass through expectFailure, which pins status and error text together. Where a refused request
// could have done damage, the target is inspected afterwards as well.
class FileManagerRoutes : public FileManagerSuite {
  protected:
    // GoogleTest runs this once before the first test of the suite, so every test sees the same
    // accounts. The agent is started before the site and the customers are added.
    static void SetUpTestSuite() {
        startWebAgent();
        createSite("alice", "alice.test");
        addCustomer("bob");
        // The name extends "bob" on purpose. "../bob2/x" from bob's home gives
        // /var/www/customers/bob2/x, which begins with the string /var/www/customers/bob, so a
        // bare prefix comparison would let it through.
        addCustomer("bob2");
        // An account whose home does not exist (yet).
        shell("useradd -r -U -s /bin/false -M -d /var/www/customers/carol carol");
        // echo ends the text with a newline, which the later comparison with "root only\n" counts
        // on. Mode 0600 lets that test notice a chmod that went through a link.
        shell("echo 'root only' >/root/secret && chmod 0600 /root/secret");
    }

    // The error text must match exactly, and "data" must be absent from the body, not merely null.
    // The checks are EXPECTs, so a caller goes on to its next route after a mismatch.
    static void expectFailure(const HttpResponse& r, long status, const std::string& error) {
        EXPECT_EQ(r.status, status) << r.body;
        Json j = r.json();
        EXPECT_EQ(j["error"], error) << r.body;
        EXPECT_FALSE(j.contains("data")) << r.body;
    }
};

// Every form of the home lists the home; every form that climbs out, into a neighbouring home
// whose name begins the same included, is refused on every single-path route.
TEST_F(FileManagerRoutes, ConfinesPathsToTheHome) {
    // public_html/a exists so that "public_html/a/../.." descends through real directories before
    // climbing back. The file in bob2 is the witness for the refused writes, chmods and deletes
    // below.
    shell("mkdir -p /var/www/customers/bob/public_html/a && echo hi >/var/www/customers/bob2/x");
    Json home = client->get(query("list", "bob", "")).json()["data"];
    // Stops the test if the first listing failed. A missing "data" reads as null, and null would
    // equal the null of every other failed listing, so the loop below would pass without proving
    // anything.
    ASSERT_TRUE(home.is_array());
    for (const char* same : {".", "/", "a/..", "public_html/a/../.."}) {
        EXPECT_EQ(client->get(query("list", "bob", same)).json()["data"], home) << same;
    }
    // In "a/../../x" the first ".." cancels "a" and the second leaves the home, so counting only
    // leading dots is not enough. "/../../etc" has to be refused too, not clamped to the home
    // because of its leading slash.
    for (const char* out : {"..", "../x", "a/../../x", "/../../etc", "../bob2", "../bob2/x"}) {
        // expectFailure reports failures at its own lines, so the trace is what tells which path
        // was being tried.
        SCOPED_TRACE(out);
        expectFailure(client->get(query("list", "bob", out)), 403,
                      "path outside customer directory");
        expectFailure(client->get(query("read", "bob", out)), 403,
                      "path outside customer directory");
        expectFailure(client->get(query("download", "bob", out)), 403,
                      "path outside customer directory");
        expectFailure(client->post("/api/v1/filemanager/write",
                                   {{"username", "bob"}, {"path", out}, {"content", "x"}}),
                      403, "path outside customer directory");
        // JSON has no octal numbers: 511 is 0777. Had the request for "../bob2/x" gone through,
        // the mode check after the loop would no longer find 0644.
        expectFailure(client->post("/api/v1/filemanager/chmod",
                                   {{"username", "bob"}, {"path", out}, {"mode", 511}}),
                      403, "path outside customer directory");
        expectFailure(client->del(query("", "bob", out)), 403, "path outside customer directory");
    }
    // A 403 alone does not show that nothing happened before the answer. The unchanged content and
    // mode show that no write, chmod or delete reached the neighbour's file.
    EXPECT_EQ(fileText("/var/www/customers/bob2/x"), "hi\n");
    EXPECT_EQ(modeOf("/var/www/customers/bob2/x"), 0644u);
}

// root, www-data and malformed names are refused on every route, a name without an account on
// every route that would write; nothing is created for them.
TEST_F(FileManagerRoutes, ServesOnlyCustomersTheAgentManages) {
    for (const char* user : {"root", "www-data", "ghost", "Bob", "1abc"}) {
        SCOPED_TRACE(user);
        std::string u = user;
        // "ghost" is well formed and merely lacks an account, so the reading routes do not answer
        // it with 403. ReadsForANameWithoutAnAccount covers what they answer instead.
        if (u != "ghost") {
            // All four requests are sent while the braced list is built, before the first status
            // is looked at. The message of a failed check therefore shows the user and the body,
            // but not the route.
            for (const HttpResponse& r : {
                     client->get(query("list", u, "")),
                     client->get(query("read", u, "x")),
                     client->get(query("download", u, "x")),
                     client->get("/api/v1/filemanager/disk?username=" + u),
                 }) {
                EXPECT_EQ(r.status, 403) << r.body;
            }
        }
        Json write{{"username", u}, {"path", "public_html/x"}, {"content", "x"}};
        Json mkdir{{"username", u}, {"path", "public_html/d"}};
        for (const HttpResponse& r : {
                 client->post("/api/v1/filemanager/write", write),
                 client->post("/api/v1/filemanager/mkdir", mkdir),
                 client->post("/api/v1/filemanager/rename",
                              {{"username", u}, {"from", "a"}, {"to", "b"}}),
                 client->post("/api/v1/filemanager/chmod",
                              {{"username", u}, {"path", "a"}, {"mode", 511}}),
                 client->del("/api/v1/filemanager?username=" + u + "&path=a"),
                 client->send(uploadRequest(u, "", {{"f.txt", "x"}})),
             }) {
            EXPECT_EQ(r.status, 403) << r.body;
        }
        // copy and move word their refusal differently from the single-path routes: "allowed
        // directory" here, "customer directory" there.
        for (const char* batch : {"copy", "move"}) {
            HttpResponse r = client->post(std::string("/api/v1/filemanager/") + batch,
                                          {{"username", u}, {"from", "a"}, {"to", "b"}});
            EXPECT_EQ(r.status, 403) << r.body;
            EXPECT_EQ(r.json()["error"], "path outside allowed directory");
        }
        HttpResponse bulk = client->post("/api/v1/filemanager/bulk-delete",
                                         {{"username", u}, {"paths", {"a", "b"}}});
        // bulk-delete reports a refusal in its counts: both paths are counted as failed and none
        // as deleted, so the body is compared here and not the status.
        EXPECT_EQ(bulk.json()["data"], (Json{{"deleted", 0}, {"failed", 2}})) << bulk.body;
        HttpResponse fix = client->post("/api/v1/filemanager/fix-permissions", {{"username", u}});
        // Either refusal is accepted for these names; the test does not pin which of the two a
        // given name gets.
        EXPECT_TRUE(fix.status == 400 || fix.status == 403) << fix.body;
        HttpResponse relocate = client->post("/api/v1/filemanager/relocate-subdomain",
                                             {{"parent_user", u}, {"label", "blog"}});
        EXPECT_EQ(relocate.status, 400) << relocate.body;
        // For root and www-data this looks at a directory under the customers' root, not at the
        // home their accounts really have.
        EXPECT_FALSE(exists("/var/www/customers/" + u)) << "created for " << u;
    }
    EXPECT_EQ(runShell("ls -A /var/www/customers/ghost /var/www/customers/root 2>&1").status, 2);
}

// The reading routes answer for a name without an account from the home it would have: nothing
// there while it is missing, and what an orphaned home holds.
TEST_F(FileManagerRoutes, ReadsForANameWithoutAnAccount) {
    // These answers depend on /var/www/customers/ghost being missing, which the refused writes of
    // the test before must have left so.
    expectFailure(client->get(query("list", "ghost", "")), 404, "directory not found");
    expectFailure(client->get(query("read", "ghost", "x")), 404, "file not found");
    expectFailure(client->get(query("download", "ghost", "x")), 404, "file not found");
    HttpResponse disk = client->get("/api/v1/filemanager/disk?username=ghost");
    // The raw body is compared, which also fixes the order of the keys and the absence of spaces.
    // A missing home measures 0 bytes here, while list answers 404 for it.
    EXPECT_EQ(disk.body, R"({"data":{"path":"/var/www/customers/ghost","bytes":0},"error":null,)"
                         R"("message":"OK"})");

    // The directory is made directly on disk without adding an account, which is what makes it
    // orphaned. printf adds no newline, so the file holds exactly 4 bytes.
    shell(
        "mkdir -p /var/www/customers/gone/public_html && printf left "
        ">/var/www/customers/gone/public_html/f.txt");
    HttpResponse listed = client->get(query("list", "gone", "public_html"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json()["data"].size(), 1u) << listed.body;
    EXPECT_EQ(listed.json()["data"][0]["name"], "f.txt");
    EXPECT_EQ(client->get(query("read", "gone", "public_html/f.txt")).json()["data"],
              (Json{{"content", "left"}}));
    // The 4 bytes are those of "left" alone, so the space the directories themselves take up is
    // not counted.
    EXPECT_EQ(client->get("/api/v1/filemanager/disk?username=gone").json()["data"]["bytes"], 4);
    // Confinement does not depend on an account: alice's home exists and could be listed, yet it
    // lies outside the home that "gone" would have.
    expectFailure(client->get(query("list", "gone", "../alice")), 403,
                  "path outside customer directory");
}

// The later checks address entries by index, following the expected order: Adir 0, zdir 1, empty
// 2, onemib 3, pipe 4, secret-link 5. A new entry in the directory shifts these numbers.
TEST_F(FileManagerRoutes, ListsDirectoriesFirstWithTheirOwnDetails) {
    std::string dir = homeOf("bob") + "/listing";
    // tr turns the zero bytes into letters, so onemib is plain text of exactly 1048576 bytes. Its
    // is_text of false below must then come from its size, not from its content.
    shell("mkdir -p " + dir + "/zdir " + dir + "/Adir && chmod 0755 " + dir +
          "/zdir && printf '' >" + dir + "/empty && head -c 1048576 /dev/zero | tr '\\0' a >" +
          dir + "/onemib && mkfifo " + dir + "/pipe && ln -s /root/secret " + dir + "/secret-link");
    HttpResponse r = client->get(query("list", "bob", "listing"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["message"], "OK");
    EXPECT_TRUE(j["error"].is_null());
    std::vector<std::string> names;
    for (const Json& e : j["data"]) names.push_back(e["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Adir", "zdir", "empty", "onemib", "pipe", "secret-link"}));
    const Json& zdir = j["data"][1];
    EXPECT_EQ(zdir["path"], "listing/zdir");
    EXPECT_EQ(zdir["type"], "dir");
    // The string starts with "-" even for a directory; the kind of entry is carried by "type"
    // alone. Mode is the same value in decimal: 0755 is 7*64 + 5*8 + 5 = 493.
    EXPECT_EQ(zdir["permissions"], "-rwxr-xr-x");
    EXPECT_EQ(zdir["mode"], 493);
    EXPECT_EQ(j["data"][2]["is_text"], true);
    EXPECT_EQ(j["data"][3]["is_text"], false);
    EXPECT_EQ(j["data"][4]["type"], "file");
    // Opening a FIFO for reading normally blocks until a writer appears, so probing its content
    // for text could hang the whole listing.
    EXPECT_EQ(j["data"][4]["is_text"], false);
    EXPECT_EQ(j["data"][5]["type"], "symlink");
    // The size is that of the link itself: "/root/secret" has 12 characters, whereas the file it
    // points to holds 10 bytes. The listing therefore gives away nothing about the target.
    EXPECT_EQ(j["data"][5]["size"], 12);
    // The expected order is not alphabetical, so this check also needs Json to keep the keys in
    // the order in which they arrived.
    auto keys = std::vector<std::string>();
    for (const auto& [key, value] : j["data"][2].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "type", "size", "permissions", "mode",
                                              "modified_at", "is_text"}));
    expectFailure(client->get(query("list", "bob", "missing")), 404, "directory not found");
    // Listing a path that exists but is a file gives 500; the 404 above is for a path that is
    // missing.
    EXPECT_EQ(client->get(query("list", "bob", "listing/empty")).status, 500);
}

// The limit is inclusive: 2 * 1024 * 1024 = 2097152 bytes are still read, and one byte more gives
// 413.
TEST_F(FileManagerRoutes, ReadsTextUpToTwoMebibytesAndNeverOpensSpecialFiles) {
    std::string dir = homeOf("bob") + "/reading";
    shell("mkdir -p " + dir + " && head -c 2097152 /dev/zero | tr '\\0' a >" + dir +
          "/exact && head -c 2097153 /dev/zero | tr '\\0' a >" + dir + "/over && mkfifo " + dir +
          "/pipe && printf 'a\\377b' >" + dir + "/latin");
    // Making a device node needs a privilege that a container may withhold, so the outcome is kept
    // and the device check runs only if the node exists.
    bool device = runShell("mknod " + dir + "/null c 1 3").status == 0;
    HttpResponse exact = client->get(query("read", "bob", "reading/exact"));
    ASSERT_EQ(exact.status, 200);
    EXPECT_EQ(exact.json()["data"]["content"].get<std::string>().size(), 2097152u);
    HttpResponse over = client->get(query("read", "bob", "reading/over"));
    expectFailure(over, 413, "file too large for editor (max 2 MiB)");
    EXPECT_EQ(over.json()["message"], "Too Large");
    expectFailure(client->get(query("read", "bob", "reading")), 400, "path is a directory");
    // The answer has to come from the type of the file, before it is opened: nobody writes to this
    // FIFO, so a blocking open would hang the request.
    expectFailure(client->get(query("read", "bob", "reading/pipe")), 400,
                  "path is not a regular file");
    if (device) {
        expectFailure(client->get(query("read", "bob", "reading/null")), 400,
                      "path is not a regular file");
    }
    expectFailure(client->get(query("read", "bob", "reading/none")), 404, "file not found");
    // download answers 404 for the FIFO and the directory, where read answers 400 and names the
    // reason.
    expectFailure(client->get(query("download", "bob", "reading/pipe")), 404, "file not found");
    expectFailure(client->get(query("download", "bob", "reading")), 404, "file not found");
    // The byte 0xFF cannot occur in UTF-8 and JSON text must be valid, so it comes back as U+FFFD,
    // the bytes EF BF BD. The literal is split because "\xbdb" would take the b as a further hex
    // digit.
    EXPECT_EQ(client->get(query("read", "bob", "reading/latin")).json()["data"]["content"],
              "a\xef\xbf\xbd"
              "b");
}

// Links out of the home are listed, but nothing reads, writes, downloads or chmods through
// them; deleting or renaming the link itself leaves its target. A hard link to a file of the
// system is refused the same way.
TEST_F(FileManagerRoutes, LinksOutOfTheHomeLeadNowhere) {
    std::string home = homeOf("bob");
    // A hard link needs its target on the same file system as the home.
    shell(std::string(
              "echo 'root only' >/var/lib/hard-secret && chmod 0600 /var/lib/hard-secret && ln ") +
          "/var/lib/hard-secret " + home + "/hard");
    // secret is a link as the last element, while rootdir is one that a longer path passes
    // through. gone and moved are spare links, used up by the delete and the rename below.
    shell("ln -s /root/secret " + home + "/secret && ln -s /root " + home + "/rootdir && ln -s " +
          "/root " + home + "/gone && ln -s /root/secret " + home + "/moved");
    // The hard link differs from the other two: its path lies in the home and there is no link to
    // resolve, so a check of the path alone would accept it.
    for (const char* path : {"secret", "rootdir/secret", "hard"}) {
        SCOPED_TRACE(path);
        expectFailure(client->get(query("read", "bob", path)), 403,
                      "path outside customer directory");
        expectFailure(client->get(query("download", "bob", path)), 403,
                      "path outside customer directory");
        expectFailure(client->post("/api/v1/filemanager/write",
                                   {{"username", "bob"}, {"path", path}, {"content", "x"}}),
                      403, "path outside customer directory");
        expectFailure(client->post("/api/v1/filemanager/chmod",
                                   {{"username", "bob"}, {"path", path}, {"mode", 511}}),
                      403, "path outside customer directory");
    }
    expectFailure(client->get(query("list", "bob", "rootdir")), 403,
                  "path outside customer directory");
    // gone points to the directory /root. A recursive delete that followed it would empty root's
    // home, which the checks on /root/secret below would notice.
    EXPECT_EQ(client->del(query("", "bob", "gone")).status, 200);
    EXPECT_EQ(client
                  ->post("/api/v1/filemanager/rename",
                         {{"username", "bob"}, {"from", "moved"}, {"to", "renamed"}})
                  .status,
              200);
    EXPECT_FALSE(exists(home + "/gone"));
    // readlink prints the stored target, which shows that the link itself was moved and not
    // replaced by a copy of the file.
    EXPECT_EQ(runShell("readlink " + home + "/renamed").output, "/root/secret\n");
    EXPECT_EQ(fileText("/root/secret"), "root only\n");
    EXPECT_EQ(modeOf("/root/secret"), 0600u);
    EXPECT_EQ(ownerOf("/root/secret"), 0u);
    EXPECT_TRUE(exists("/root"));
    EXPECT_EQ(fileText("/var/lib/hard-secret"), "root only\n");
    EXPECT_EQ(modeOf("/var/lib/hard-secret"), 0600u);
}

TEST_F(FileManagerRoutes, WritesMakesChmodsRenamesAndDeletes) {
    std::string home = homeOf("bob");
    // stoul stops at the newline that id prints after the number.
    uid_t bob = std::stoul(runShell("id -u bob").output);
    // The body is taken by value, so the user name can be added to it here and the calls below
    // list only the fields that matter to them.
    auto post = [&](const std::string& route, Json body) {
        body["username"] = "bob";
        return client->post("/api/v1/filemanager/" + route, body);
    };
    // "content" is left out on purpose: the route then writes an empty file, whereas an empty
    // "path" further down is an error.
    ASSERT_EQ(post("write", {{"path", "public_html/empty.txt"}}).status, 200);
    EXPECT_EQ(fileText(home + "/public_html/empty.txt"), "");
    EXPECT_EQ(ownerOf(home + "/public_html/empty.txt"), bob);
    EXPECT_EQ(modeOf(home + "/public_html/empty.txt"), 0644u);
    // write does not create missing parent directories; mkdir below does.
    EXPECT_EQ(post("write", {{"path", "nodir/x.txt"}, {"content", "x"}}).status, 404);
    expectFailure(post("write", {{"path", ""}, {"content", "x"}}), 400,
                  "field \"path\" is required");

    // Every directory the request creates is the customer's; one that was there keeps its owner.
    HttpResponse made = post("mkdir", {{"path", "m1/m2/m3"}});
    EXPECT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.json()["message"], "Created");
    for (const char* dir : {"/m1", "/m1/m2", "/m1/m2/m3"}) {
        EXPECT_EQ(ownerOf(home + dir), bob) << dir;
    }
    // Asking for a directory that already exists succeeds with the same 201, so a client may
    // repeat the request.
    EXPECT_EQ(post("mkdir", {{"path", "m1/m2/m3"}}).status, 201);
    // This mkdir goes past the agent and leaves the directory with uid 0, so a route that changed
    // the owner of the whole path would show up in the check below.
    shell("mkdir " + home + "/rootowned");
    ASSERT_EQ(post("mkdir", {{"path", "rootowned/n1/n2"}}).status, 201);
    EXPECT_EQ(ownerOf(home + "/rootowned"), 0u);
    EXPECT_EQ(ownerOf(home + "/rootowned/n1"), bob);
    EXPECT_EQ(ownerOf(home + "/rootowned/n1/n2"), bob);

    // A mode of 0 is answered as if the field were missing, so this route cannot take all
    // permissions away from a file.
    expectFailure(post("chmod", {{"path", "public_html/empty.txt"}, {"mode", 0}}), 400,
                  "field \"mode\" is required");
    // 2048 is 04000 in octal, the setuid bit. 511, accepted next, is 0777 and sets permission bits
    // only.
    expectFailure(post("chmod", {{"path", "public_html/empty.txt"}, {"mode", 2048}}), 400,
                  "invalid mode: setuid/setgid/sticky bits not allowed");
    EXPECT_EQ(post("chmod", {{"path", "public_html/empty.txt"}, {"mode", 511}}).status, 200);
    EXPECT_EQ(modeOf(home + "/public_html/empty.txt"), 0777u);

    EXPECT_EQ(post("rename", {{"from", "public_html/empty.txt"}, {"to", "m1/e.txt"}}).status, 200);
    EXPECT_TRUE(exists(home + "/m1/e.txt"));
    // rename checks two paths, and the prefix of the error tells the client which of them was
    // refused.
    expectFailure(post("rename", {{"from", "../bob2/x"}, {"to", "y"}}), 403,
                  "source: path outside customer directory");
    expectFailure(post("rename", {{"from", "m1/e.txt"}, {"to", "../y"}}), 403,
                  "destination: path outside customer directory");

    // An empty path and "/" both mean the home itself, so without this refusal a forgotten path
    // would delete everything the customer has.
    expectFailure(client->del("/api/v1/filemanager?username=bob&path="), 403,
                  "cannot delete the site root directory");
    expectFailure(client->del("/api/v1/filemanager?username=bob&path=/"), 403,
                  "cannot delete the site root directory");
    // Deleting something that is not there counts as success.
    EXPECT_EQ(client->del("/api/v1/filemanager?username=bob&path=never/there").status, 200);
    // m1 still holds m2/m3 and the renamed e.txt, so this also shows that a delete takes a
    // directory with its content.
    EXPECT_EQ(client->del("/api/v1/filemanager?username=bob&path=m1").status, 200);
    EXPECT_FALSE(exists(home + "/m1"));
    EXPECT_TRUE(exists(home));
}

TEST_F(FileManagerRoutes, DownloadsAsAnAttachmentWithRanges) {
    std::string dir = homeOf("bob") + "/dl";
    // The single quotes keep the double quotes inside the second file name, which mixes non-ASCII
    // letters, a space and quotes.
    shell("mkdir -p " + dir + " && printf 0123456789 >" + dir + "/plain.txt && printf x >'" + dir +
          "/Grüße \"1\".txt'");
    HttpResponse plain = client->get(query("download", "bob", "dl/plain.txt"));
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "0123456789");
    EXPECT_EQ(plain.header("content-disposition"), "attachment; filename=\"plain.txt\"");
    EXPECT_THAT(plain.header("content-type"), HasSubstr("text/plain"));
    EXPECT_FALSE(plain.header("last-modified").empty());
    HttpResponse wide = client->get(query("download", "bob", "dl/Grüße \"1\".txt"));
    ASSERT_EQ(wide.status, 200) << wide.body;
    // Such a name cannot stand in the plain quoted form, so it is sent as percent-encoded UTF-8: ü
    // becomes %C3%BC, ß becomes %C3%9F and each quote %22.
    EXPECT_EQ(wide.header("content-disposition"),
              "attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe+%221%22.txt");
    HttpRequest range;
    range.path = query("download", "bob", "dl/plain.txt");
    // Both ends of a byte range are inclusive, so 2-5 asks for four bytes, "2345" out of 10.
    range.headers = {"Range: bytes=2-5"};
    HttpResponse part = client->send(range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "2345");
    EXPECT_EQ(part.header("content-range"), "bytes 2-5/10");
}

// An upload into the served document root keeps it servable; names reduce to their last
// element; "." and ".." store nothing.
TEST_F(FileManagerRoutes, UploadsIntoAnExistingDirectory) {
    std::string docroot = homeOf("alice") + "/public_html";
    uid_t alice = std::stoul(runShell("id -u alice").output);
    // The second name climbs out of the directory, and its file must still land as page.html
    // directly in the document root.
    HttpResponse r = client->send(uploadRequest(
        "alice", "public_html", {{"hello.txt", "uploaded\n"}, {"../../x/page.html", "p"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "OK");
    EXPECT_EQ(fileText(docroot + "/hello.txt"), "uploaded\n");
    EXPECT_EQ(fileText(docroot + "/page.html"), "p");
    EXPECT_EQ(ownerOf(docroot + "/hello.txt"), alice);
    expectServed("alice.test", "/hello.txt", "uploaded\n");

    // Uploads are written with the customer's rights, into the customer's own directories.
    shell("mkdir -p " + docroot + "/up && chown alice " + docroot + "/up && chmod 0777 " + docroot +
          "/up");
    ASSERT_EQ(client->send(uploadRequest("alice", "public_html/up", {{"a.txt", "a"}})).status, 200);
    // The directory was 0777 before the upload, so the request also resets the mode of its
    // destination.
    EXPECT_EQ(modeOf(docroot + "/up"), 0755u);
    expectServed("alice.test", "/up/a.txt", "a");

    // The -A option includes hidden names, so a file stored under a dotted substitute name would
    // show up in the comparison too.
    std::string before = runShell("ls -A " + docroot).output;
    EXPECT_EQ(client->send(uploadRequest("alice", "public_html", {{".", "x"}, {"..", "y"}})).status,
              200);
    EXPECT_EQ(runShell("ls -A " + docroot).output, before);
    expectFailure(client->send(uploadRequest("alice", "public_html/none", {{"a", "a"}})), 400,
                  "destination must be an existing directory");
    // hello.txt is the file uploaded at the start of this test; a destination that is a file gets
    // the same error as a missing one.
    expectFailure(client->send(uploadRequest("alice", "public_html/hello.txt", {{"a", "a"}})), 400,
                  "destination must be an existing directory");
    HttpRequest noFiles = uploadRequest("alice", "public_html", {});
    expectFailure(client->send(noFiles), 400, "no files provided");
}

TEST_F(FileManagerRoutes, MeasuresTheHome) {
    shell(
        "mkdir -p /var/www/customers/bob2/sized && head -c 1000 /dev/zero "
        ">/var/www/customers/bob2/sized/k");
    HttpResponse r = client->get("/api/v1/filemanager/disk?username=bob2");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["path"], "/var/www/customers/bob2");
    // Only a lower bound is checked, because the home can hold more than this file, such as the x
    // that the confinement test leaves there.
    EXPECT_GE(r.json()["data"]["bytes"].get<std::int64_t>(), 1000);
    // carol has an account but no home. That measures as 0 bytes with status 200, and measuring
    // must not create the directory.
    HttpResponse none = client->get("/api/v1/filemanager/disk?username=carol");
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["data"]["bytes"], 0);
    EXPECT_FALSE(exists("/var/www/customers/carol"));
}

}  // namespace
}  // namespace tamrel::test
