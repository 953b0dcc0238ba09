// The Apache backend vhost reads the same settings as the nginx vhost, with the same fall-backs.
#include <gtest/gtest.h>

#include "sites/vhosts/apache_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"

namespace tamrel::sites {
namespace {

// The three cases go through apacheVhostData, apacheTemplateData and dumpJson, and the whole JSON
// text is compared, so a key that is added, dropped or moved fails the test as surely as a wrong
// value.
TEST(ApacheVhostData, TemplateDataOfCreationAndReconfiguration) {
    const CreateSiteRequest request{.Username = "alice",
                                    .Domain = "a.test",
                                    .DocumentRoot = "/var/www/customers/alice/public_html",
                                    .PHPVersion = "8.2"};
    // Performance is not named here and keeps the struct's own defaults, which is what makes this
    // the case where the fall-backs show.
    SiteVhostSettings reconfigured{
        .Username = "alice",
        .Domain = "a.test",
        .PreviewDomain = "p.preview.test",
        .DocumentRoot = "/var/www/customers/alice/public_html",
        .PHPVersion = "8.3",
        .Access = {.AllowIPs = {"203.0.113.0/24"}, .DenyIPs = {"198.51.100.7"}}};
    SiteVhostSettings given = reconfigured;
    // Assigning the whole struct resets any member not named, while the assignment to Access below
    // changes one member and keeps the copied IP lists. GzipLevel has no key in the wanted text,
    // so the 7 appears nowhere.
    given.Performance = {.GzipEnabled = true,
                         .GzipLevel = 7,
                         .BrowserCacheTTL = 30,
                         .XMLRPCBlocked = true,
                         .ClientMaxBodySize = 60};
    given.Access.BandwidthLimitMbps = 3;
    // LogDir is not a setting: it ends in the user name, here alice.
    const std::string head =
        R"({"Username":"alice","LogDir":"/var/log/tamrel-sites/alice","Domain":"a.test",)";
    const std::string reconfiguredHead =
        head + R"("PreviewDomain":"p.preview.test",)"
               R"("DocumentRoot":"/var/www/customers/alice/public_html","PHPVersion":"8.3",)";
    // An unset body size falls back to 512, while creation asks for 2048 itself. The KBps value is
    // the Mbps value times 128, so 3 gives 384 and 0 stays 0.
    const std::pair<SiteVhostSettings, std::string> cases[] = {
        // the creation defaults
        {creationVhostSettings(request),
         head + R"("PreviewDomain":"","DocumentRoot":"/var/www/customers/alice/public_html",)"
                R"("PHPVersion":"8.2","GzipEnabled":true,"BrowserCacheTTL":365,)"
                R"("XMLRPCBlocked":true,"ClientMaxBodySize":2048,"BandwidthLimitMbps":0,)"
                R"("BandwidthLimitKBps":0,"AllowIPs":[],"DenyIPs":[]})"},
        // nothing set: the fall-backs
        {reconfigured, reconfiguredHead +
                           R"("GzipEnabled":false,"BrowserCacheTTL":365,"XMLRPCBlocked":false,)"
                           R"("ClientMaxBodySize":512,"BandwidthLimitMbps":0,)"
                           R"("BandwidthLimitKBps":0,"AllowIPs":["203.0.113.0/24"],)"
                           R"("DenyIPs":["198.51.100.7"]})"},
        {given, reconfiguredHead +
                    R"("GzipEnabled":true,"BrowserCacheTTL":30,"XMLRPCBlocked":true,)"
                    R"("ClientMaxBodySize":60,"BandwidthLimitMbps":3,)"
                    R"("BandwidthLimitKBps":384,"AllowIPs":["203.0.113.0/24"],)"
                    R"("DenyIPs":["198.51.100.7"]})"},
    };
    for (const auto& [settings, want] : cases) {
        EXPECT_EQ(dumpJson(apacheTemplateData(apacheVhostData(settings))), want);
    }
}

}  // namespace
}  // namespace tamrel::sites
