/*
 * Ties each DNS validation method to what certbot needs for it: the packages, the arguments and
 * the text of the credentials file. A renderer first checks the request's values and builds the
 * text, writeDNSCreds then stores it, and the path it returns is what the argument functions take.
 * The renderers' refusals name the field at fault but do not repeat its value, so no secret ends
 * up in an error text.
 */
#include "certdns/certs/dns_providers.hpp"

#include <fmt/format.h>

#include "certdns/certs/acme_dir.hpp"
#include "core/config/agent_paths.hpp"
#include "core/fs/write_file.hpp"
#include "core/patterns/patterns.hpp"
#include "core/patterns/tables.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

// The "#" makes this a comment in the INI file, so certbot skips it.
constexpr std::string_view managedLine = "# managed by tamrel\n";

// Changes ASCII letters only, whatever the locale: 'a' (97) less 32 is 'A' (65). Other bytes stay
// as they are.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

}  // namespace

// The propagation value is how many seconds certbot waits after creating the TXT record before it
// asks for validation.
std::vector<std::string> cloudflareCertbotArgs(const std::string& credsPath) {
    return {"--dns-cloudflare", "--dns-cloudflare-credentials", credsPath,
            "--dns-cloudflare-propagation-seconds", "25"};
}

// Selected through --authenticator because this plugin does not ship with certbot, which has short
// flags only for the DNS plugins it knows itself.
std::vector<std::string> hetznerCertbotArgs(const std::string& credsPath) {
    return {"--authenticator",
            "dns-hetzner",
            "--dns-hetzner-credentials",
            credsPath,
            "--dns-hetzner-propagation-seconds",
            "30"};
}

std::vector<std::string> rfc2136CertbotArgs(const std::string& credsPath) {
    return {"--dns-rfc2136", "--dns-rfc2136-credentials", credsPath,
            "--dns-rfc2136-propagation-seconds", "30"};
}

Result<std::string> renderCloudflareCreds(const ObtainSSLRequest& request) {
    std::string token = request.dnsCred("api_token");
    // The separate request field counts only when the "api_token" credential is empty, and it
    // passes the same pattern check.
    if (token.empty()) token = std::string(text::trimSpace(request.DNSCloudflareToken));
    if (!patterns::matches(patterns::dnsAPITokenPattern(), token)) {
        return fail("cloudflare API token missing or malformed", ErrorCode::invalidInput);
    }
    return fmt::format("{}dns_cloudflare_api_token = {}\n", managedLine, token);
}

Result<std::string> renderHetznerCreds(const ObtainSSLRequest& request) {
    const std::string token = request.dnsCred("api_token");
    if (!patterns::matches(patterns::dnsAPITokenPattern(), token)) {
        return fail("hetzner API token missing or malformed", ErrorCode::invalidInput);
    }
    // certbot looks for keys that begin with the plugin's name, dashes turned into underscores, so
    // "dns-hetzner" needs "dns_hetzner_".
    return fmt::format("{}dns_hetzner_api_token = {}\n", managedLine, token);
}

Result<std::string> renderRFC2136Creds(const ObtainSSLRequest& request) {
    const std::string server = request.dnsCred("server");
    const std::string keyName = request.dnsCred("name");
    const std::string secret = request.dnsCred("secret");
    std::string port = request.dnsCred("port");
    // Upper-cased before the lookup, so "hmac-sha256" is accepted like "HMAC-SHA256".
    std::string algorithm = upperAscii(request.dnsCred("algorithm"));
    // Defaults are filled in before the checks and so pass through them too; 53 is the standard
    // DNS port.
    if (port.empty()) port = "53";
    if (algorithm.empty()) algorithm = "HMAC-SHA256";

    auto refuse = [](const char* why) { return fail(why, ErrorCode::invalidInput); };
    // Comes before the pattern checks so that an absent value is reported as required, not as
    // invalid.
    if (server.empty() || keyName.empty() || secret.empty()) {
        return refuse("rfc2136 requires server, key name and secret");
    }
    if (!patterns::matches(patterns::rfc2136ServerPattern(), server)) {
        return refuse("invalid rfc2136 server");
    }
    if (!patterns::matches(patterns::rfc2136PortPattern(), port)) {
        return refuse("invalid rfc2136 port");
    }
    if (!patterns::matches(patterns::tsigKeyNamePattern(), keyName)) {
        return refuse("invalid rfc2136 key name");
    }
    if (!patterns::matches(patterns::tsigSecretPattern(), secret)) {
        return refuse("invalid rfc2136 secret");
    }
    if (!tsigAlgorithms.contains(algorithm)) return refuse("invalid rfc2136 algorithm");
    return fmt::format(
        "{}dns_rfc2136_server = {}\ndns_rfc2136_port = {}\ndns_rfc2136_name = {}\n"
        "dns_rfc2136_secret = {}\ndns_rfc2136_algorithm = {}\n",
        managedLine, server, port, keyName, secret, algorithm);
}

const std::map<std::string, DnsProvider, std::less<>>& dnsProviders() {
    // Built on the first call, which C++ makes safe between threads. The key equals the plugin
    // name in each entry, and only Hetzner names a pip package, so for the others the install ends
    // with apt.
    static const std::map<std::string, DnsProvider, std::less<>> providers{
        {"dns-cloudflare",
         {"python3-certbot-dns-cloudflare", "", "dns-cloudflare", cloudflareCertbotArgs,
          renderCloudflareCreds}},
        {"dns-hetzner",
         {"python3-certbot-dns-hetzner", "certbot-dns-hetzner", "dns-hetzner", hetznerCertbotArgs,
          renderHetznerCreds}},
        {"dns-rfc2136",
         {"python3-certbot-dns-rfc2136", "", "dns-rfc2136", rfc2136CertbotArgs,
          renderRFC2136Creds}},
    };
    return providers;
}

Result<std::string> writeDNSCreds(std::string_view domain, std::string_view text) {
    // The root-only directory must stand before a secret is written into it. Its error is passed
    // on unchanged, while a write error gets a prefix.
    if (auto dir = ensureRootOnlyDir(agentpaths::acmeSecretsDir()); !dir)
        return std::unexpected(dir.error());
    // "example.com" gives "dns-example.com.ini", so a later call for the same domain replaces the
    // earlier credentials.
    std::string path = fmt::format("{}/dns-{}.ini", agentpaths::acmeSecretsDir(), domain);
    auto written = fs::writeFile(path, text, {.mode = 0600, .keepExisting = true});
    if (!written) return wrap("write dns credentials", written.error());
    return path;
}

}  // namespace tamrel::certdns
