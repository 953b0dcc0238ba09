#include "mailsvc/webmail/mailhost_vhost.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/http2_listen.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/webmail/fill_placeholders.hpp"
#include "mailsvc/webmail/linked_vhost.hpp"
#include "mailsvc/webmail/linked_vhost_changes.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr std::string_view clientConfigTemplate = R"TXT(<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="{{BASE}}">
    <domain>{{BASE}}</domain>
    <displayName>{{BASE}}</displayName>
    <incomingServer type="imap">
      <hostname>{{HOST}}</hostname>
      <port>993</port>
      <socketType>SSL</socketType>
      <authentication>password-cleartext</authentication>
      <username>%EMAILADDRESS%</username>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>{{HOST}}</hostname>
      <port>587</port>
      <socketType>STARTTLS</socketType>
      <authentication>password-cleartext</authentication>
      <username>%EMAILADDRESS%</username>
    </outgoingServer>
  </emailProvider>
</clientConfig>
)TXT";

constexpr std::string_view autodiscoverTemplate = R"TXT(<?xml version="1.0" encoding="utf-8"?>
<Autodiscover xmlns="{{RESPONSE_NS}}">
  <Response xmlns="{{OUTLOOK_NS}}">
    <Account>
      <AccountType>email</AccountType>
      <Action>settings</Action>
      <Protocol>
        <Type>IMAP</Type><Server>{{HOST}}</Server><Port>993</Port>
        <SSL>on</SSL><SPA>off</SPA><AuthRequired>on</AuthRequired>
      </Protocol>
      <Protocol>
        <Type>SMTP</Type><Server>{{HOST}}</Server><Port>587</Port>
        <SSL>on</SSL><SPA>off</SPA><AuthRequired>on</AuthRequired>
      </Protocol>
    </Account>
  </Response>
</Autodiscover>
)TXT";

constexpr std::string_view mailHostLocationsTemplate =
    R"TXT(    location ^~ /.well-known/acme-challenge/ {
        root /var/lib/tamrel/acme-webroot;
        default_type "text/plain";
    }
    location = /mail/config-v1.1.xml { default_type application/xml; alias {{DIR}}/mail/config-v1.1.xml; }
    location = /autodiscover/autodiscover.xml { default_type application/xml; alias {{DIR}}/autodiscover/autodiscover.xml; }
    location = /Autodiscover/Autodiscover.xml { default_type application/xml; alias {{DIR}}/autodiscover/autodiscover.xml; })TXT";

constexpr std::string_view mailHostTLSTemplate =
    R"TXT(# Mail host {{HOST}} — managed by tamrel Sitedesk
# Base domain: {{BASE}}
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};
{{LOCATIONS}}
    location / { return 301 https://$host$request_uri; }
}
server {
{{LISTEN}}
    server_name {{HOST}};

    ssl_certificate     {{CERT}};
    ssl_certificate_key {{KEY}};
    ssl_protocols       TLSv1.2 TLSv1.3;
    ssl_ciphers         HIGH:!aNULL:!MD5;

{{LOCATIONS}}
    {{ROOT_LOCATION}}
}
)TXT";

constexpr std::string_view mailHostPlainTemplate =
    R"TXT(# Mail host {{HOST}} — managed by tamrel Sitedesk (pre-SSL)
# Base domain: {{BASE}}
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};
{{LOCATIONS}}
    {{ROOT_LOCATION}}
}
)TXT";

constexpr std::string_view keptBaseLinePrefix = "# Base domain: ";

// The namespaces of the Autodiscover response schema (2006) and its Outlook schema (2006a).
constexpr std::string_view autodiscoverResponseNS =
    "http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006";
constexpr std::string_view autodiscoverOutlookNS =
    "http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a";

// Where the root location sends visitors: SOGo, or the webmail host serving Roundcube (this vhost
// serves no Roundcube of its own).
std::string mailHostRootLocation(const MailHostVhostInputs& in) {
    if (in.sogo)
        return fmt::format("location / {{ return 301 https://webmail.{}/SOGo/; }}", in.base);
    return fmt::format("location / {{ return 301 https://webmail.{}/; }}", in.base);
}

MailHostVhostInputs mailHostInputsNow(std::string_view host, std::string_view base) {
    MailHostVhostInputs in{.host = std::string(host),
                           .base = std::string(base),
                           .certPath = letsencrypt::lineageChain(host),
                           .keyPath = letsencrypt::lineageKey(host)};
    in.hasCert = fs::fileExists(in.certPath) && fs::fileExists(in.keyPath);
    in.sogo = webmailEngineIsSOGo();
    in.listen = http2ListenBlock("443");
    return in;
}

// The two client files of the host; failures are ignored, the vhost serves what they hold.
void writeMailHostClientFiles(std::string_view host, std::string_view base) {
    const std::string dir = mailHostClientDir(host);
    for (const char* sub : {"mail", "autodiscover"}) {
        std::error_code ec;
        std::filesystem::create_directories(dir + "/" + sub, ec);
        std::filesystem::permissions(dir + "/" + sub, std::filesystem::perms(0755), ec);
        std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    }
    (void)fs::writeFile(dir + "/mail/config-v1.1.xml", mailHostClientConfigText(host, base),
                        {.mode = 0644, .keepExisting = true});
    (void)fs::writeFile(dir + "/autodiscover/autodiscover.xml", mailHostAutodiscoverText(host),
                        {.mode = 0644, .keepExisting = true});
}

}  // namespace

std::string mailHostClientConfigText(std::string_view host, std::string_view base) {
    return fillPlaceholders(clientConfigTemplate, {{"HOST", host}, {"BASE", base}});
}

std::string mailHostAutodiscoverText(std::string_view host) {
    return fillPlaceholders(autodiscoverTemplate, {{"HOST", host},
                                                   {"RESPONSE_NS", autodiscoverResponseNS},
                                                   {"OUTLOOK_NS", autodiscoverOutlookNS}});
}

std::string mailHostVhostText(const MailHostVhostInputs& in) {
    const std::string locations =
        fillPlaceholders(mailHostLocationsTemplate, {{"DIR", mailHostClientDir(in.host)}});
    return fillPlaceholders(in.hasCert ? mailHostTLSTemplate : mailHostPlainTemplate,
                            {{"LOCATIONS", locations},
                             {"ROOT_LOCATION", mailHostRootLocation(in)},
                             {"LISTEN", in.listen},
                             {"HOST", in.host},
                             {"BASE", in.base},
                             {"CERT", in.certPath},
                             {"KEY", in.keyPath}});
}

std::optional<std::string> keptBaseDomain(std::string_view vhostText) {
    size_t at = 0;
    while (at < vhostText.size()) {
        size_t end = vhostText.find('\n', at);
        if (end == std::string_view::npos) end = vhostText.size();
        std::string_view line = vhostText.substr(at, end - at);
        if (line.starts_with(keptBaseLinePrefix)) {
            std::string_view base = text::trimSpace(line.substr(keptBaseLinePrefix.size()));
            if (patterns::matches(patterns::domainNamePattern(), base)) return std::string(base);
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string derivedBaseDomain(std::string_view host) {
    if (host.starts_with("mail.")) host.remove_prefix(5);
    return std::string(host);
}

std::string mailHostVhostFileName(std::string_view host) {
    return linkedVhostFileName(mailHostVhosts, host);
}

std::string mailHostClientDir(std::string_view host) {
    return fmt::format("{}{}", mailAutoconfigDir(), host);
}

Result<MailHostVhostCreated> createMailHostVhost(const Config& cfg, std::string_view host,
                                                 std::string_view base) {
    const MailHostVhostInputs in = mailHostInputsNow(host, base);
    writeMailHostClientFiles(host, base);
    if (auto created = createLinkedVhost(cfg, mailHostVhosts, host, mailHostVhostText(in));
        !created) {
        return std::unexpected(created.error());
    }
    return MailHostVhostCreated{.ssl = in.hasCert};
}

Result<void> removeMailHostVhost(const Config& cfg, std::string_view host) {
    if (auto removed = removeLinkedVhostOf(cfg, mailHostVhosts, host); !removed) return removed;
    std::error_code ec;
    std::filesystem::remove_all(mailHostClientDir(host), ec);
    return {};
}

void rerenderMailHostVhosts(const Config& cfg) {
    rerenderLinkedVhosts(
        cfg, mailHostVhosts,
        [](const std::string& host, const std::string& fileName) -> Result<std::string> {
            auto current = fs::readFile(availableVhostPath(fileName));
            if (!current) current = fs::readFile(enabledVhostPath(fileName));
            std::optional<std::string> kept = current ? keptBaseDomain(*current) : std::nullopt;
            const std::string base = kept ? *kept : derivedBaseDomain(host);
            writeMailHostClientFiles(host, base);
            return mailHostVhostText(mailHostInputsNow(host, base));
        });
}

}  // namespace tamrel::mailsvc
