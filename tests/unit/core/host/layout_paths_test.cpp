#include <string>

#include <gtest/gtest.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/config.hpp"
#include "core/php/php_paths.hpp"
#include "core/systemd/systemd_paths.hpp"

namespace tamrel {
namespace {

// The paths put together from a name must be byte for byte those the services read.
TEST(LayoutPaths, ComposedPathsMatchTheServicesLayout) {
    struct Case {
        std::string built;
        std::string expected;
    };
    const Case cases[] = {
        {php::poolDir("8.2"), "/etc/php/8.2/fpm/pool.d"},
        {php::customerPoolGlob("alice"), "/etc/php/*/fpm/pool.d/alice.conf"},
        {php::hardeningIni("8.3"), "/etc/php/8.3/fpm/conf.d/99-tamrel-hardening.ini"},
        {letsencrypt::lineageDir("shop.test"), "/etc/letsencrypt/live/shop.test"},
        {letsencrypt::lineageChain("shop.test"), "/etc/letsencrypt/live/shop.test/fullchain.pem"},
        {letsencrypt::lineageKey("shop.test"), "/etc/letsencrypt/live/shop.test/privkey.pem"},
        {letsencrypt::renewalConf("shop.test"), "/etc/letsencrypt/renewal/shop.test.conf"},
        {systemd::unitFile("tamrel-alice.slice"), "/etc/systemd/system/tamrel-alice.slice"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

// The pool transaction captures php::poolDir; with the default setting that is the directory the
// customer pools are written to.
TEST(LayoutPaths, DefaultPoolSettingIsThePoolDirectory) {
    Config cfg;
    cfg.phpfpmConfigDir = php::defaultPoolDirTemplate();
    EXPECT_EQ(cfg.phpfpmPoolDir("8.2"), php::poolDir("8.2"));
}

}  // namespace
}  // namespace tamrel
