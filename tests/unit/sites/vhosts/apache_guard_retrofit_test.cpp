// Vhosts written before the Apache backend had its guard get exactly the lines the templates now
// write, once.
#include <string>

#include <gtest/gtest.h>

#include "core/tmpl/embedded.hpp"
#include "sites/vhosts/apache_guard_retrofit.hpp"

namespace tamrel::sites {
namespace {

// `text` without its first occurrence of `lines`.
std::string without(std::string text, const std::string& lines) {
    const size_t at = text.find(lines);
    EXPECT_NE(at, std::string::npos) << lines;
    if (at != std::string::npos) text.erase(at, lines.size());
    return text;
}

TEST(ApacheGuardRetrofit, OlderVhostsGetWhatTheTemplatesWriteNowAndOnlyOnce) {
    const std::string apache(tmpl::findEmbeddedTemplate("apache_vhost.tmpl").value());
    const std::string older = without(
        apache,
        "    # And only what nginx passed on (it adds the host's backend secret) is answered; PHP "
        "is\n"
        "    # reached through this site's own PHP-FPM socket alone, whatever a .htaccess sets.\n"
        "    Include /etc/apache2/tamrel-backend-guard.conf\n");
    EXPECT_EQ(withApacheBackendGuard(older), apache);
    EXPECT_FALSE(withApacheBackendGuard(apache));
    EXPECT_FALSE(
        withApacheBackendGuard("<VirtualHost *:80>\n    RemoteIPInternalProxy 127.0.0.1 "
                               "::1\n</VirtualHost>\n"))
        << "an Apache vhost of someone else's is left alone";

    const std::string nginx(tmpl::findEmbeddedTemplate("nginx_proxy_vhost.tmpl").value());
    const std::string olderProxy =
        without(nginx,
                "        # The backend's secret: Apache answers nothing without it.\n"
                "        include /etc/nginx/tamrel-apache-backend.conf;\n");
    EXPECT_EQ(withBackendSecretHeader(olderProxy), nginx);
    EXPECT_FALSE(withBackendSecretHeader(nginx));
    EXPECT_FALSE(withBackendSecretHeader(
        std::string(tmpl::findEmbeddedTemplate("nginx_vhost.tmpl").value())));
}

}  // namespace
}  // namespace tamrel::sites
