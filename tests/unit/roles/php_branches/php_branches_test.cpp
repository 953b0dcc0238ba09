// The PHP branches' pure parts: the repository's source lists, the listings of apt-cache and php,
// the ionCube paths and the install answer's message.
#include <gtest/gtest.h>

#include "roles/php_branches/ioncube.hpp"
#include "roles/php_branches/orvek_php_repo.hpp"
#include "roles/php_branches/php_branch_install.hpp"
#include "roles/php_branches/php_branch_queries.hpp"

namespace tamrel::roles {
namespace {

using Strings = std::vector<std::string>;

// The setting goes into a source line and into URLs, so a space, a line break or a path in it
// would change what they mean.
TEST(OrvekPHPRepo, HostSettingMustBeAHostWithAnOptionalPort) {
    for (std::string_view good : {"packages.example.org", "127.0.0.1:8443", "repo-1.example"}) {
        EXPECT_TRUE(orvekPHPHostUsable(good)) << good;
    }
    // Empty would make every list naming "/php" the repository's; the others break the line.
    for (std::string_view bad : {"", "repo.example/php", "repo.example main", "-x",
                                 "repo:", "repo:80443x", "repo.example\n", "[::1]"}) {
        // A colon must be followed by digits up to the end: "repo:" has none and "repo:80443x" has
        // a letter after them. A bracketed IPv6 address is refused too.
        EXPECT_FALSE(orvekPHPHostUsable(bad)) << bad;
    }
}

TEST(OrvekPHPRepo, SourceListNamesItsOwnKeyring) {
    // With signed-by, apt accepts only this keyring for the source, and the key vouches for no
    // other repository.
    EXPECT_EQ(orvekPHPSourceList("repo.example", "bookworm"),
              "deb [signed-by=/etc/apt/keyrings/orvek-php.gpg] https://repo.example/php/ bookworm "
              "main\n");
    // A port in the setting is carried into the URL.
    EXPECT_EQ(orvekPHPKeyUrl("repo.example:8443"), "https://repo.example:8443/php/apt.gpg");
}

// Lists are matched by the host in their text, not by file name: orvek-php.list counts for
// repo.example through a commented line, yet it is not found for absent.example.
TEST(OrvekPHPRepo, ListsOfTheRepositoryAndTheirFirstDebLine) {
    const std::vector<SourceListText> lists = {
        {"/l/debian.list", "deb http://deb.debian.org/debian bookworm main\n"},
        {"/l/orvek-php.list", "# deb https://repo.example/php/ old main\n"},
        {"/l/other-php.list", "deb https://other.example/php/ bookworm main\n"},
        {"/l/php.list",
         "deb-src https://repo.example/php/ bookworm main\n"
         "  deb https://repo.example/php/ bookworm main  \n"},
        {"/l/zz-php.list", "deb https://repo.example/php/ trixie main\n"},
    };
    const OrvekPHPLists found = findOrvekPHPLists("repo.example", lists);
    // The paths keep the order of the input.
    EXPECT_EQ(found.paths, (Strings{"/l/orvek-php.list", "/l/php.list", "/l/zz-php.list"}));
    // The commented line and the deb-src line are passed over, so the line comes from php.list,
    // trimmed of its outer spaces. The trixie line of the later file does not replace it.
    EXPECT_EQ(found.debLine, "deb https://repo.example/php/ bookworm main");

    EXPECT_TRUE(findOrvekPHPLists("absent.example", lists).paths.empty());
    // A list whose only line is commented names the repository but gives no deb line.
    EXPECT_FALSE(findOrvekPHPLists("repo.example", {lists[1]}).debLine);
}

TEST(PHPBranchQueries, AvailableBranchesInVersionOrder) {
    // Sorted by number, not as text: 8.10 comes after 8.3, where a text sort would put it before
    // 8.2. The blank line and "phpx-fpm" yield no branch.
    EXPECT_EQ(phpBranchesFromSearch("php8.3-fpm - server-side, HTML-embedded scripting language\n"
                                    "php7.4-fpm - server-side\n"
                                    "php8.10-fpm - later\n"
                                    "php8.2-fpm - server-side\n"
                                    "\n"
                                    "phpx-fpm - not a branch\n"),
              (Strings{"7.4", "8.2", "8.3", "8.10"}));
    EXPECT_TRUE(phpBranchesFromSearch("").empty());
}

TEST(PHPBranchQueries, ModulesWithoutSectionHeaders) {
    // Headers in brackets and blank lines are dropped and outer spaces trimmed, but the space
    // inside "Zend OPcache" stays.
    EXPECT_EQ(
        phpModulesFromListing("[PHP Modules]\nCore\n  ctype \n\n[Zend Modules]\nZend OPcache\n"),
        (Strings{"Core", "ctype", "Zend OPcache"}));
}

TEST(IonCube, ExtensionDirFromPHPInfoOrTheBranchDefault) {
    // The key must match as a whole: sqlite3.extension_dir also ends in extension_dir, but it is
    // another setting.
    EXPECT_EQ(extensionDirFromPHPInfo("PHP Version => 8.2.7\n"
                                      "extension_dir => /usr/lib/php/20220829 => "
                                      "/usr/lib/php/20220829\n"
                                      "sqlite3.extension_dir => no value => no value\n",
                                      "8.2"),
              "/usr/lib/php/20220829");
    // With no such line the directory is built from the branch without its dot, so 8.3 gives "83".
    EXPECT_EQ(extensionDirFromPHPInfo("", "8.3"), "/usr/lib/php/83");
    EXPECT_EQ(ionCubeIniText("/usr/lib/php/20220829/ioncube_loader_lin_8.2.so"),
              "zend_extension=/usr/lib/php/20220829/ioncube_loader_lin_8.2.so\n");
}

TEST(PHPBranchInstall, MessageCountsInstalledPackagesAndNamesSkippedModules) {
    PHPInstallOutcome outcome;
    // Only the number of packages reaches the message, so sixteen equal names will do.
    outcome.installed.assign(16, "pkg");
    outcome.skipped = {"imagick"};
    EXPECT_EQ(phpInstallMessage("8.4", outcome),
              "PHP 8.4 installiert (16 Module, 1 übersprungen: imagick)");
    outcome.skipped = {"imagick", "redis"};
    EXPECT_EQ(phpInstallMessage("8.4", outcome),
              "PHP 8.4 installiert (16 Module, 2 übersprungen: imagick, redis)");
    // With nothing skipped, the part about skipped modules is left out altogether.
    outcome.skipped.clear();
    EXPECT_EQ(phpInstallMessage("8.2", outcome), "PHP 8.2 installiert (16 Module)");
}

}  // namespace
}  // namespace tamrel::roles
