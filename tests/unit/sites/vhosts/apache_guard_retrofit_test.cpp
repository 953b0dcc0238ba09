// Vhosts of older versions converge on exactly the text the templates write now, once: the Apache
// vhost of the last version (every .htaccess directive of FileInfo, no worker of its own), one
// older still (no guard, "AllowOverride All"), and the nginx proxy vhost without the secret header.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tmpl/embedded.hpp"
#include "core/tmpl/template.hpp"
#include "sites/vhosts/apache_guard_retrofit.hpp"
#include "sites/vhosts/apache_vhost.hpp"

namespace tamrel::sites {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// `text` with its first occurrence of `now` replaced by `before`.
std::string replaced(std::string text, const std::string& now, const std::string& before) {
    // The expectation reports a text that has drifted from the template; without it the "older"
    // vhost would equal the current one and prove nothing. The second check is needed as well,
    // because a failed EXPECT goes on and replace() throws when given npos as a position.
    const size_t at = text.find(now);
    EXPECT_NE(at, std::string::npos) << now;
    if (at != std::string::npos) text.replace(at, now.size(), before);
    return text;
}

std::string renderedApacheVhost() {
    const auto parsed = tmpl::Template::parse(
        "apache_vhost.tmpl", tmpl::findEmbeddedTemplate("apache_vhost.tmpl").value());
    // The user and branch have to agree with the socket name in workerLines,
    // php8.3-fpm-ann_b.sock. Changing either here means changing it there.
    const ApacheVhostData data{.Username = "ann_b",
                               .Domain = "ann.test",
                               .DocumentRoot = "/var/www/customers/ann_b/public_html",
                               .PHPVersion = "8.3",
                               .XMLRPCBlocked = true};
    auto text = parsed.value().render(apacheTemplateData(data));
    EXPECT_TRUE(text) << text.error().text();
    // A failed render yields an empty text, so the caller's HasSubstr check then fails too.
    return text.value_or("");
}

// This block and the two after it must match the template byte for byte, indentation included,
// because they are searched for as plain text.
const std::string ruleLines =
    "        # What a .htaccess here may do: the short list every backend site shares.\n"
    "        Include /etc/apache2/tamrel-htaccess.conf\n";
// The pattern "(?!)" can never match, so the last line sends no request anywhere. It is there to
// define a worker, which status=+D marks as disabled.
const std::string workerLines =
    "    # Apache's account can open every customer's PHP-FPM socket, so this vhost names the one "
    "it\n"
    "    # may use: FastCGI to \"localhost\" goes to this worker whatever socket a .htaccess "
    "handler,\n"
    "    # type or rewrite names, and FastCGI to anywhere else to the disabled worker below.\n"
    "    <Proxy \"unix:/run/php/php8.3-fpm-ann_b.sock|fcgi://localhost\" enablereuse=off>\n"
    "    </Proxy>\n"
    "    ProxyPassMatch \"(?!)\" \"fcgi://$1\" status=+D\n";
const std::string guardLines =
    "    # And only what nginx passed on (it adds the host's backend secret) is answered; PHP is\n"
    "    # reached through this site's own PHP-FPM socket alone, whatever a .htaccess sets.\n"
    "    Include /etc/apache2/tamrel-backend-guard.conf\n";

// The older texts are made from the current one by swapping or cutting blocks. Converging them
// must therefore restore the exact text, with each block back in its place.
TEST(ApacheGuardRetrofit, OlderApacheVhostsGetWhatTheTemplateWritesNowAndOnlyOnce) {
    const std::string now = renderedApacheVhost();
    ASSERT_THAT(now, HasSubstr(workerLines));
    // The last version is rebuilt in two steps: the inner call puts the AllowOverride list back in
    // place of the shared rules, and the outer one cuts out the worker block.
    const std::string last = replaced(
        replaced(
            now, ruleLines,
            "        # .htaccess files keep their usual powers, except that they cannot switch "
            "on following\n"
            "        # another owner's symlinks (Apache answers 500 to \"Options "
            "+FollowSymLinks\" there).\n"
            "        AllowOverride AuthConfig FileInfo Indexes Limit "
            "Options=Indexes,MultiViews,SymLinksIfOwnerMatch\n"),
        workerLines, "");
    EXPECT_EQ(convergedApacheVhost(last), now);
    // An empty result means there is nothing to change, which keeps a second run from adding the
    // blocks again.
    EXPECT_FALSE(convergedApacheVhost(now));

    // Older still: no guard and every directive allowed. The home's "AllowOverride None" stays.
    const std::string oldest =
        replaced(replaced(replaced(now, ruleLines, "        AllowOverride All\n"), workerLines, ""),
                 guardLines, "");
    const auto converged = convergedApacheVhost(oldest);
    ASSERT_TRUE(converged);
    EXPECT_EQ(*converged, now);

    // This vhost also holds "AllowOverride All", the very line replaced in the oldest text above,
    // so that line alone must not be enough to have a file rewritten.
    EXPECT_FALSE(
        convergedApacheVhost("<VirtualHost *:80>\n    RemoteIPInternalProxy 127.0.0.1 "
                             "::1\n    AllowOverride All\n</VirtualHost>\n"))
        << "an Apache vhost of someone else's is left alone";
}

TEST(ApacheGuardRetrofit, ProxyVhostsGetTheSecretHeaderOnce) {
    // The template is used unrendered, with its placeholders still in it. That is enough because
    // the header is inserted by looking at the text around it.
    const std::string nginx(tmpl::findEmbeddedTemplate("nginx_proxy_vhost.tmpl").value());
    const std::string olderProxy =
        replaced(nginx,
                 "        # The backend's secret: Apache answers nothing without it.\n"
                 "        include /etc/nginx/tamrel-apache-backend.conf;\n",
                 "");
    EXPECT_EQ(withBackendSecretHeader(olderProxy), nginx);
    EXPECT_FALSE(withBackendSecretHeader(nginx));
    // The plain nginx vhost is not the proxy one and must come back as nothing to change, or it
    // would gain an include meant for the Apache backend.
    EXPECT_FALSE(withBackendSecretHeader(
        std::string(tmpl::findEmbeddedTemplate("nginx_vhost.tmpl").value())));
}

}  // namespace
}  // namespace tamrel::sites
