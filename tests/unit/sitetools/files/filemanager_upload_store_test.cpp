// Uploaded files stored in a scratch customer's home: the names kept, the owner and the narrowed
// directory, and the refusals of a link, a foreign hard link, a file of root's and a directory at
// a file's name.
#include "sitetools/files/upload_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace upload_store_test {

namespace stdfs = std::filesystem;

constexpr uid_t customerUid = 4242;
constexpr gid_t customerGid = 4343;

// A customer's home owned by the customer in a scratch directory, and the uploaded parts.
struct UploadHome {
    test::TempDir root;
    std::string home = root / "shop";
    std::vector<std::unique_ptr<http::FormFile>> parts;

    UploadHome() {
        stdfs::create_directories(home + "/docs");
        for (const std::string& dir : {home, home + "/docs"}) {
            EXPECT_EQ(::chown(dir.c_str(), customerUid, customerGid), 0);
            EXPECT_EQ(::chmod(dir.c_str(), 0777), 0);
        }
    }

    CustomerPath at(const std::string& relative) const {
        return CustomerPath{.account = {.name = "shop", .uid = customerUid, .gid = customerGid},
                            .home = home,
                            .absolute = relative.empty() ? home : home + "/" + relative,
                            .relative = relative};
    }

    // Stores the parts named `names`, each holding its own name as content, in `relative`.
    Outcome<> upload(const std::string& relative, const std::vector<std::string>& names) {
        std::vector<http::FormFile*> files;
        for (const std::string& name : names) {
            std::string body = root.write("parts/" + std::to_string(parts.size()), name);
            auto part = std::make_unique<http::FormFile>();
            part->fileName = name;
            part->content = fs::UniqueFd(::open(body.c_str(), O_RDONLY | O_CLOEXEC));
            files.push_back(part.get());
            parts.push_back(std::move(part));
        }
        CustomerPath dir = at(relative);
        auto held = holdEntry(dir);
        EXPECT_TRUE(held);
        return storeUploadedFiles(dir, *held, files);
    }
};

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(UploadStore, StoresEachFileUnderTheLastElementOfItsName) {
    UploadHome home;
    const std::string old = home.root.write("shop/docs/old.txt", "older text that is longer");
    ASSERT_EQ(::chown(old.c_str(), customerUid, customerGid), 0);
    ASSERT_TRUE(home.upload("docs", {"c:/client/dir/a.txt", "b.txt/", ".", "..", "", "old.txt"}));

    EXPECT_EQ(test::fileText(home.home + "/docs/a.txt"), "c:/client/dir/a.txt");
    EXPECT_EQ(test::fileText(home.home + "/docs/b.txt"), "b.txt/");
    EXPECT_EQ(test::fileText(home.home + "/docs/old.txt"), "old.txt");
    for (const char* name : {"a.txt", "b.txt", "old.txt"}) {
        struct stat st = statOf(home.home + "/docs/" + name);
        EXPECT_EQ(st.st_uid, customerUid) << name;
        EXPECT_EQ(st.st_gid, customerGid) << name;
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(home.home + "/docs"), {}), 3);
    // The directory below the home is narrowed, keeping what it gave everyone; the home is not.
    EXPECT_EQ(statOf(home.home + "/docs").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(home.home).st_mode & 07777, 0777u);

    ASSERT_TRUE(home.upload("", {"top.txt"}));
    EXPECT_EQ(test::fileText(home.home + "/top.txt"), "top.txt");
    EXPECT_EQ(statOf(home.home).st_mode & 07777, 0777u);
}

TEST(UploadStore, RefusesWhatIsNoFileOfTheCustomer) {
    struct Case {
        std::string name;
        void (*prepare)(const UploadHome&);
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a link to a file of root",
         [](const UploadHome& h) {
             stdfs::create_symlink(h.root.write("secret", "root only"), h.home + "/up.txt");
         },
         403, "path outside customer directory"},
        {"a hard link to a file of root",
         [](const UploadHome& h) {
             stdfs::create_hard_link(h.root.write("secret", "root only"), h.home + "/up.txt");
             ASSERT_EQ(::chmod((h.root / "secret").c_str(), 0666), 0);
         },
         403, "path outside customer directory"},
        // Written with the customer's rights: a file of root's stays root's.
        {"a file of root", [](const UploadHome& h) { h.root.write("shop/up.txt", "root's"); }, 500,
         ""},
        {"a directory", [](const UploadHome& h) { stdfs::create_directories(h.home + "/up.txt"); },
         500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadHome home;
        c.prepare(home);
        auto refused = home.upload("", {"first.txt", "up.txt", "last.txt"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, c.status);
        if (!c.error.empty()) {
            EXPECT_EQ(refused.error().error, c.error);
        }
        // Stored before the failure, never after it.
        EXPECT_TRUE(stdfs::exists(home.home + "/first.txt"));
        EXPECT_FALSE(stdfs::exists(home.home + "/last.txt"));
        if (stdfs::exists(home.root / "secret")) {
            EXPECT_EQ(test::fileText(home.root / "secret"), "root only");
        }
    }
}

}  // namespace upload_store_test
}  // namespace tamrel::sitetools
