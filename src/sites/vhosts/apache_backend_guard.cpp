/*
 * Keeps requests that did not come through nginx from the Apache backend and limits what a
 * .htaccess may do. One secret feeds two files: nginx sends it in a header, and Apache holds just
 * its SHA-1 to compare with. ensureApacheBackendGuard reads the secret back from nginx's file or
 * makes a new one, renders the files and writes those whose text differs. A true result means
 * something changed on disk, and ensureApacheBackendReady then restarts a running Apache.
 */
#include "sites/vhosts/apache_backend_guard.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/apache/apache_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::sites {

namespace {

// The lower-case hexadecimal SHA-1 of `text`, as Apache's expression function sha1 gives it.
std::string sha1Hex(std::string_view text) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), sum, &len, EVP_sha1(), nullptr) != 1) {
        // A digest of memory fails only when the library is broken; a guard without its check
        // would let anything through.
        std::abort();
    }
    std::string hex;
    // Two digits per byte keep leading zeros: 10 becomes "0a", so SHA-1's 20 bytes give 40
    // characters.
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", sum[i]);
    return hex;
}

}  // namespace

// The early header line runs before the rewrite conditions, so they compare hash with hash: the
// right secret arrives, becomes its SHA-1, equals {1}, and the [F] rule does not apply. All three
// conditions must hold for a 403, which leaves subrequests and internal redirects alone. Doubled
// braces are fmt's escape: %{{IS_SUBREQ}} comes out as %{IS_SUBREQ}.
std::string apacheBackendGuardText(std::string_view secret) {
    return fmt::format(
        "# Managed by tamrel Sitedesk — included by every Apache backend vhost.\n"
        "# Only nginx knows the secret it adds to what it passes on. As the request is read, the\n"
        "# secret's SHA-1 takes its place, so nothing a .htaccess reads, copies or sends on is "
        "the\n"
        "# secret; and the check runs at the vhost level before any .htaccess is read, so none "
        "can\n"
        "# lift it. Internal redirects and subrequests come from a request that passed it.\n"
        "RequestHeader set {0} \"expr=%{{sha1:%{{HTTP:{0}}}}}\" early\n"
        "RewriteEngine On\n"
        "RewriteCond \"%{{IS_SUBREQ}}\" \"=false\"\n"
        "RewriteCond \"%{{ENV:REDIRECT_STATUS}}\" \"^$\"\n"
        "RewriteCond \"%{{HTTP:{0}}}\" \"!={1}\"\n"
        "RewriteRule \"^\" \"-\" [F]\n"
        "# PHP-FPM takes these two from the web server over the pool's own settings "
        "(open_basedir,\n"
        "# disable_functions): whatever a .htaccess sets, PHP-FPM never gets them, nor the "
        "header.\n"
        "ProxyFCGISetEnvIf \"true\" !PHP_VALUE\n"
        "ProxyFCGISetEnvIf \"true\" !PHP_ADMIN_VALUE\n"
        "ProxyFCGISetEnvIf \"true\" !HTTP_X_TAMREL_BACKEND\n",
        backendSecretHeader, sha1Hex(secret));
}

// This text does not pass through fmt, so its braces stay single. The RULES delimiter is needed
// because the log messages contain a closing parenthesis followed by a quote, which would end a
// plain raw string.
const std::string_view htaccessRulesText =
    R"RULES(# Managed by tamrel Sitedesk — what a .htaccess may do under a site's document root; included by
# the document root's section of every Apache backend vhost.
# One Apache account serves every site, so this list is all that keeps a .htaccess from another
# customer's site: rewrites, redirects, error documents, response headers, caching, indexes,
# passwords and access rules, character sets, compression, and environment values for the site's
# own PHP. No handler, type, filter, option or request header: Apache skips such a line (with a
# warning in its own log) and reads the rest, so a stock file that holds one still works.
AllowOverride Nonfatal=Override AuthConfig Indexes Limit
AllowOverrideList RewriteEngine RewriteOptions RewriteBase RewriteCond RewriteRule \
    Redirect RedirectMatch RedirectPermanent RedirectTemp ErrorDocument \
    Header FileETag AddDefaultCharset AddCharset AddEncoding AddLanguage DefaultLanguage \
    AddOutputFilterByType SetEnv SetEnvIf SetEnvIfNoCase BrowserMatch BrowserMatchNoCase
# The guard keeps these two from PHP-FPM; the site's error log says so.
LogLevel log_debug:info
LogMessage "PHP_VALUE from a .htaccess is not passed to PHP (SetEnv, SetEnvIf and RewriteRule's E flag cannot change PHP settings)" hook=handler "expr=-n reqenv('PHP_VALUE') && %{HANDLER} =~ /^proxy/"
LogMessage "PHP_ADMIN_VALUE from a .htaccess is not passed to PHP (SetEnv, SetEnvIf and RewriteRule's E flag cannot change PHP settings)" hook=handler "expr=-n reqenv('PHP_ADMIN_VALUE') && %{HANDLER} =~ /^proxy/"
)RULES";

std::string nginxBackendSecretText(std::string_view secret) {
    // backendSecretIn reads this back and wants a newline right before proxy_set_header, so the
    // line break, the spacing and the quotes are part of the format.
    return fmt::format(
        "# Managed by tamrel Sitedesk — the Apache backend answers only requests that carry this "
        "secret;\n"
        "# root alone reads it.\n"
        "proxy_set_header {} \"{}\";\n",
        backendSecretHeader, secret);
}

std::string backendSecretIn(std::string_view text) {
    // The header name is spelled out here but comes from backendSecretHeader in the writer, so a
    // rename must touch both; otherwise nothing matches and backendSecret makes a new secret on
    // each call.
    static const RE2 line(R"re(\nproxy_set_header X-Tamrel-Backend "([0-9a-f]{64})";\n)re");
    std::string secret;
    if (!RE2::PartialMatch(text, line, &secret)) return "";
    return secret;
}

std::string backendSecret() {
    std::string secret =
        backendSecretIn(fs::readFile(nginx::apacheBackendSecretConf()).value_or(""));
    // Reusing the stored secret renders the same texts as before, so unchanged files cause no
    // restart; a missing or damaged file leads to a new secret.
    return secret.empty() ? text::randomHex(32) : secret;
}

// Hash and secret must come from the same value, or Apache would refuse what nginx passes on. The
// .htaccess rules hold no secret, hence their wider mode.
std::vector<GuardFile> guardFiles(std::string_view secret) {
    return {{apache::backendGuardConf(), apacheBackendGuardText(secret), 0600},
            {apache::htaccessRulesConf(), std::string(htaccessRulesText), 0644},
            {nginx::apacheBackendSecretConf(), nginxBackendSecretText(secret), 0600}};
}

Result<bool> writeGuardFiles(const std::vector<GuardFile>& files) {
    bool changed = false;
    for (const GuardFile& file : files) {
        auto current = fs::readFile(file.path);
        if (current && *current == file.text) continue;
        if (auto written = fs::writeFile(file.path, file.text, {.mode = file.mode}); !written) {
            return std::unexpected(written.error());
        }
        changed = true;
    }
    // Removing the old script counts as a change, so a running Apache is restarted; ENOENT just
    // means there was nothing to remove.
    if (::unlink(apache::legacyHandlerGuardScript()) == 0) {
        changed = true;
    } else if (errno != ENOENT) {
        return std::unexpected(fs::sysError("unlink", apache::legacyHandlerGuardScript(), errno));
    }
    return changed;
}

Result<bool> ensureApacheBackendGuard() {
    return writeGuardFiles(guardFiles(backendSecret()));
}

}  // namespace tamrel::sites
