// The FastCGI micro-cache zone the start-up tuning defines, used by a site vhost rendered with
// the micro-cache on and served by real nginx and php8.2-fpm: one cache entry per language cookie.
#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/site_handler.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/wait/wait_until.hpp"
#include "sites/vhosts/vhost_data.hpp"
#include "startup/nginx/nginx_perf_tuning.hpp"
#include "support/host_tools.hpp"
#include "support/php_fpm.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;

// Sends requests through nginx to a PHP page and reads both the cache status header and the cache
// files on disk. The test first sets up the customer, the PHP pool and the page, then renders the
// vhost with the cache on, has nginx test it and starts both services. Each cookie variant is
// requested twice, and the keys stored in the cache directory must then match the three variants.
constexpr const char* user = "alice";
constexpr const char* domain = "alice.test";

// The value of X-Tamrel-Cache nginx answers for /lang.php with `cookie` (none when empty).
std::string cacheStatus(const std::string& cookie) {
    // The body is thrown away and the response headers go to standard output, where the status is
    // searched for.
    std::string command = std::string("curl -s -o /dev/null -D - -H 'Host: ") + domain + "'";
    if (!cookie.empty()) command += " -H 'Cookie: " + cookie + "'";
    CommandResult r = runShell(command + " http://127.0.0.1/lang.php");
    const std::string header = "X-Tamrel-Cache: ";
    size_t at = r.output.find(header);
    // The prefix makes the result differ from MISS and HIT, and puts the whole answer into the
    // failure message.
    if (at == std::string::npos) return "none: " + r.output;
    // HTTP header lines end in CR LF, so the value stops before the carriage return.
    size_t end = r.output.find('\r', at);
    return r.output.substr(at + header.size(), end - at - header.size());
}

// The KEY lines of the entries in the cache directory.
std::set<std::string> cacheKeys() {
    std::set<std::string> keys;
    // With the error code a missing cache directory gives an empty set and not an exception, so
    // the function can be polled.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(startup::fastcgiCacheDir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::string text = fs::readFile(entry.path()).value_or("");
        // The KEY line sits behind binary data, so it is searched for in the whole file. The
        // newline, "KEY: " and its blank are 6 characters; the key runs from there to the next
        // newline. Files without such a line are passed over.
        size_t at = text.find("\nKEY: ");
        if (at == std::string::npos) continue;
        keys.insert(text.substr(at + 6, text.find('\n', at + 6) - at - 6));
    }
    return keys;
}

TEST(NginxMicroCache, OneEntryPerLanguageCookieMissThenHit) {
    setUpWebGlobals();
    writeCustomerIncludes(user);
    addCustomer(user);
    writeSharedPool(user, customerPool(user));
    ASSERT_TRUE(fs::writeFileAtomic(
        fmt::format("/var/www/customers/{}/public_html/lang.php", user),
        "<?php echo 'page for ', $_COOKIE['pll_language'] ?? $_COOKIE['vx_lang'] ?? '-';\n", 0644));

    Config cfg;
    auto handler = newSiteHandler(cfg);
    ASSERT_TRUE(handler) << handler.error().text();
    sites::SiteVhostSettings settings{.Username = user,
                                      .Domain = domain,
                                      .DocumentRoot = "/var/www/customers/alice/public_html",
                                      .PHPVersion = "8.2",
                                      .Performance = {.FastCGICache = true}};
    auto written = tmpl::writeTemplate(
        *handler->nginxTmpl, fmt::format("/etc/nginx/sites-enabled/{}-{}.conf", user, domain),
        sites::vhostTemplateData(sites::buildSiteVhostData(settings)));
    ASSERT_TRUE(written) << written.error().text();
    // Tested before the start, so that a refused vhost is reported in nginx's own words and not as
    // a failed systemctl call.
    auto tested = nginx::test().check();
    ASSERT_TRUE(tested) << tested.error().text();
    shell("systemctl start php8.2-fpm && systemctl start nginx");

    // If two variants shared an entry, the later one would answer HIT to its first request. The
    // second cookie string also carries "a=1", which must not get into the key.
    for (const std::string cookie : {"", "a=1; pll_language=de", "vx_lang=fr"}) {
        SCOPED_TRACE(cookie);
        EXPECT_EQ(cacheStatus(cookie), "MISS");
        EXPECT_EQ(cacheStatus(cookie), "HIT");
    }
    const std::string base = std::string("httpGET") + domain + "/lang.php";
    // The entries are polled for up to 30 seconds, and the exact comparison below then names any
    // key that differs.
    EXPECT_TRUE(wait::until(30s, [&] { return cacheKeys().size() == 3; }));
    // Without a language cookie the key is httpGETalice.test/lang.php; pll_language=de adds
    // "|l=de" and vx_lang=fr adds "|l=fr", so both cookie names feed the same suffix.
    EXPECT_THAT(cacheKeys(), UnorderedElementsAre(base, base + "|l=de", base + "|l=fr"));
}

}  // namespace
}  // namespace tamrel::test
