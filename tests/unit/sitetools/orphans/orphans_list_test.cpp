// The orphan scan and the site presence on a scratch web root, passwd file and pool tree: which
// names are candidates, what each entry holds, and the answers' keys and value types.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitetools/orphans/orphan_list.hpp"
#include "sitetools/orphans/site_presence.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace orphan_list_test {

namespace stdfs = std::filesystem;

// Holds one specimen of each source of candidates (a home, a pool file, an account), next to
// entries of the same kind that must not be reported.
struct ScratchHost {
    test::TempDir dir;
    Config cfg;
    std::string passwd;

    ScratchHost() {
        cfg.webRoot = dir / "www";
        // The {version} part stands for a directory name, so one setting covers the pools of
        // several PHP versions.
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        stdfs::create_directories(cfg.webRoot + "/known");
        stdfs::create_directories(cfg.webRoot + "/homeonly");
        ::chmod((cfg.webRoot + "/homeonly").c_str(), 0710);
        dir.write("www/homeonly/index.html", "12345");
        // A plain file and a link to a directory lie in the web root but are no homes; neither
        // appears among the expected entries.
        dir.write("www/afile", "");
        stdfs::create_directories(dir / "elsewhere");
        stdfs::create_directory_symlink(dir / "elsewhere", cfg.webRoot + "/linked");
        dir.write("php/8.2/pool.d/poolonly.conf", "");
        dir.write("php/8.2/pool.d/www.conf", "");
        dir.write("php/8.4/pool.d/poolonly.conf", "");
        dir.write("php/7.4/pool.d/oldpool.conf", "");
        // Only useronly has its home below the web root. The home of root lies elsewhere and that
        // of atroot is the web root itself, so neither account is a candidate.
        passwd = dir.write("passwd",
                           "root:x:0:0:root:/root:/bin/bash\n"
                           "useronly:x:2001:2001::" +
                               cfg.webRoot +
                               "/useronly:/bin/false\n"
                               "atroot:x:2002:2002::" +
                               cfg.webRoot + ":/bin/false\n");
    }
};

TEST(OrphanList, EntriesOfTheUnknownCandidatesInNameOrder) {
    ScratchHost host;
    auto orphans = findOrphans(host.cfg, {"known"}, host.passwd);
    ASSERT_EQ(orphans.size(), 3u);
    Json homeOnly = toJson(orphans[0]);
    EXPECT_EQ(homeOnly["username"], "homeonly");
    EXPECT_EQ(homeOnly["has_dir"], true);
    EXPECT_EQ(homeOnly["has_user"], false);
    // No pool files are answered as null, not as an empty array.
    EXPECT_EQ(homeOnly["pool_files"], nullptr);
    // The size depends on the file system, so just its type is checked.
    EXPECT_TRUE(homeOnly["dir_size"].is_number_integer());
    EXPECT_EQ(homeOnly["dir_mode"], "0710");
    // The fixture changes no owner, so this holds only when the test runs as root.
    EXPECT_EQ(homeOnly["dir_owner"], "root:root");
    EXPECT_EQ(homeOnly["home_dir"], "");
    EXPECT_EQ(toJson(orphans[1]),
              (Json{{"username", "poolonly"},
                    {"has_dir", false},
                    {"has_user", false},
                    {"pool_files", Json::array({host.dir / "php/8.2/pool.d/poolonly.conf",
                                                host.dir / "php/8.4/pool.d/poolonly.conf"})},
                    {"dir_size", 0},
                    {"dir_mode", ""},
                    {"dir_owner", ""},
                    {"home_dir", ""}}));
    EXPECT_EQ(orphans[2].username, "useronly");
    EXPECT_TRUE(orphans[2].hasUser);
    // The home comes from the passwd line; no such directory exists here.
    EXPECT_EQ(orphans[2].homeDir, host.cfg.webRoot + "/useronly");

    // Without a passwd file the accounts add nothing.
    auto withoutPasswd = findOrphans(host.cfg, {}, host.dir / "missing");
    // The count stays at three by exchange: useronly is gone with the passwd file, and known
    // appears because the list of known names is now empty.
    ASSERT_EQ(withoutPasswd.size(), 3u);
    EXPECT_EQ(withoutPasswd[0].username, "homeonly");
    EXPECT_EQ(withoutPasswd[1].username, "known");
    EXPECT_EQ(withoutPasswd[2].username, "poolonly");
}

TEST(SitePresence, PresentNeedsBothHomeAndAccount) {
    test::TempDir webRoot;
    stdfs::create_directories(webRoot / "root");
    stdfs::create_directories(webRoot / "nosuchaccount9");
    // The name nosuchaccount9 has a directory but no account, and daemon has no directory here, so
    // both are missing, in the order given. The empty name is in neither list.
    EXPECT_EQ(toJson(checkSitePresence(webRoot.path(), {"root", "", "nosuchaccount9", "daemon"})),
              (Json{{"present", Json::array({"root"})},
                    {"missing", Json::array({"nosuchaccount9", "daemon"})}}));
}

}  // namespace orphan_list_test
}  // namespace tamrel::sitetools
