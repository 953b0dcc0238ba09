// Removing a PrestaShop shop: the directory goes through handles (a link inside is removed, its
// target kept), and the drop-in of the sub-path the request named is withdrawn after it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prestashop/installation/ps_shop_removal.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::prestashop {
namespace {

namespace stdfs = std::filesystem;

TEST(PSShopRemoval, RemovesTheShopThenWithdrawsItsSubPath) {
    test::TempDir home;
    const std::string kept = home.write("uploads/photo.jpg", "jpg");
    const struct {
        std::string psPath;
        std::string dir;
        std::string subPath;
    } cases[] = {
        {"", "public_html", ""},
        {"/", "public_html", ""},
        {"//shop//de/", "public_html/shop/de", "shop/de"},
        {"/shop/../shop", "public_html/shop", "shop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.psPath);
        home.write(c.dir + "/app/config/parameters.php", "<?php");
        stdfs::create_symlink(home / "uploads", home / (c.dir + "/img"));
        std::vector<std::string> withdrawn;
        auto removed =
            removePSShop(Config{}, {.home = home.path(), .dir = home / c.dir}, "nobody", c.psPath,
                         [&](const Config&, const std::string& user, const std::string& subPath) {
                             EXPECT_FALSE(stdfs::exists(home / c.dir));
                             withdrawn.push_back(user + " " + subPath);
                         });
        ASSERT_TRUE(removed) << removed.error().error;
        EXPECT_FALSE(stdfs::exists(home / c.dir));
        EXPECT_EQ(withdrawn, std::vector<std::string>{"nobody " + c.subPath});
        EXPECT_TRUE(stdfs::exists(kept));
    }
}

}  // namespace
}  // namespace tamrel::prestashop
