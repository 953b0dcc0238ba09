// Listing a directory and opening a file for download in a scratch customer's home: what is
// given, and each refusal with its status and text.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitetools/files/download_file.hpp"
#include "sitetools/files/home_directory.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace home_entries_test {

namespace stdfs = std::filesystem;

// The same ways out of the home as a listing or a download can meet them: link and hard reach
// secret directly, up reaches it through a directory. home is initialised from root, so root must
// stay declared first.
struct ScratchHome {
    test::TempDir root;
    std::string home = root / "shop";

    ScratchHome() {
        stdfs::create_directories(home + "/docs/sub");
        root.write("shop/docs/report.pdf", "%PDF");
        root.write("secret", "root only");
        stdfs::create_symlink(root / "secret", home + "/link");
        stdfs::create_hard_link(root / "secret", home + "/hard");
        stdfs::create_directory_symlink(root.path(), home + "/up");
        EXPECT_EQ(::mkfifo((home + "/fifo").c_str(), 0644), 0);
    }

    CustomerPath at(const std::string& relative) const {
        // An empty relative path stands for the home itself and adds no trailing slash to the
        // absolute path.
        return CustomerPath{.account = {.name = "shop", .uid = 4242, .gid = 4343},
                            .home = home,
                            .absolute = relative.empty() ? home : home + "/" + relative,
                            .relative = relative};
    }
};

struct Refused {
    std::string relative;
    int status;
    std::string error;
};

TEST(HomeEntries, ListsADirectoryBelowTheHome) {
    ScratchHome home;
    auto listing = listHomeDirectory(home.at("docs"));
    ASSERT_TRUE(listing) << listing.error().error;
    ASSERT_EQ(listing->size(), 2u);
    // By name alone report.pdf would come first, r being before s; sub leads because directories
    // are listed ahead of files.
    EXPECT_EQ((*listing)[0]["path"], "docs/sub");
    EXPECT_EQ((*listing)[1]["path"], "docs/report.pdf");
    // The home holds link, up and fifo, and listing it still succeeds: an entry that is refused
    // when asked for by path does not spoil the listing of its directory.
    EXPECT_TRUE(listHomeDirectory(home.at("")));
}

TEST(HomeEntries, ListingRefusals) {
    ScratchHome home;
    // up/shop ends in the very home it started from and is still refused, so passing a link is
    // what counts, not where it leads. The last text contains this run's temporary path, which is
    // why the table is built after the home.
    const std::vector<Refused> cases = {
        {"missing", 404, "directory not found"},
        {"up", 403, "path outside customer directory"},
        {"up/shop", 403, "path outside customer directory"},
        {"docs/report.pdf", 500, "open " + home.home + "/docs/report.pdf: Not a directory"},
    };
    for (const Refused& c : cases) {
        auto listing = listHomeDirectory(home.at(c.relative));
        ASSERT_FALSE(listing) << c.relative;
        EXPECT_EQ(listing.error().status, c.status) << c.relative;
        EXPECT_EQ(listing.error().error, c.error) << c.relative;
    }
}

TEST(HomeEntries, OpensARegularFileForDownload) {
    ScratchHome home;
    auto file = openDownload(home.at("docs/report.pdf"));
    ASSERT_TRUE(file) << file.error().error;
    EXPECT_EQ(file->name, "report.pdf");
    // There is no room for a terminating zero, so the text below is built with its length. Getting
    // the first four bytes also shows that the descriptor is handed over with its offset still at
    // the start.
    char head[4] = {};
    EXPECT_EQ(::read(file->fd.get(), head, sizeof head), 4);
    EXPECT_EQ(std::string(head, 4), "%PDF");
}

TEST(HomeEntries, DownloadRefusals) {
    ScratchHome home;
    // A directory and a FIFO get the same 404 as a missing name, where the editor tells them apart
    // with a 400. The FIFO case must also return without waiting for a writer.
    const std::vector<Refused> cases = {
        {"missing.pdf", 404, "file not found"},
        {"docs", 404, "file not found"},
        {"fifo", 404, "file not found"},
        {"link", 403, "path outside customer directory"},
        {"up/secret", 403, "path outside customer directory"},
        {"hard", 403, "path outside customer directory"},
    };
    for (const Refused& c : cases) {
        auto file = openDownload(home.at(c.relative));
        ASSERT_FALSE(file) << c.relative;
        EXPECT_EQ(file.error().status, c.status) << c.relative;
        EXPECT_EQ(file.error().error, c.error) << c.relative;
    }
}

}  // namespace home_entries_test
}  // namespace tamrel::sitetools
