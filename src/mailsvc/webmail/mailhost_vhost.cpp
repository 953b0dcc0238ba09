/*
 * Creates, removes and re-renders the vhosts of the mail hosts together with the client
 * configuration files they serve. A record of the present state (certificate files, webmail
 * engine, listen lines) is gathered anew for each render, so a re-render picks up a certificate
 * issued since the last one. The base domain cannot be gathered that way: it is read back from the
 * old vhost text or, failing that, derived from the host name. The file and transaction work is
 * left to the linked-vhost functions.
 */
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
#include "mailsvc/webmail/linked_vhost.hpp"
#include "mailsvc/webmail/linked_vhost_changes.hpp"
#include "mailsvc/webmail/mail_templates.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

// Has to match the line in the vhost text character for character, with the blank at its end;
// otherwise keptBaseDomain no longer finds the domain.
constexpr std::string_view keptBaseLinePrefix = "# Base domain: ";

MailVhostRecord mailHostInputsNow(std::string_view host, std::string_view base) {
    MailVhostRecord in{.host = std::string(host),
                       .base = std::string(base),
                       .certPath = letsencrypt::lineageChain(host),
                       .keyPath = letsencrypt::lineageKey(host)};
    // Both files have to exist: a chain without its key counts as no certificate, and the vhost is
    // rendered accordingly.
    in.hasCert = fs::fileExists(in.certPath) && fs::fileExists(in.keyPath);
    in.sogo = webmailEngineIsSOGo();
    in.listen = nginx::http2ListenBlock("443");
    return in;
}

// The two client files of the host; failures are ignored, the vhost serves what they hold.
void writeMailHostClientFiles(std::string_view host, std::string_view base) {
    const std::string dir = mailHostClientDir(host);
    for (const char* sub : {"mail", "autodiscover"}) {
        // The error_code overloads do not throw on file system errors, which keeps a failure here
        // from stopping the vhost's creation.
        std::error_code ec;
        std::filesystem::create_directories(dir + "/" + sub, ec);
        std::filesystem::permissions(dir + "/" + sub, std::filesystem::perms(0755), ec);
        std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    }
    // A text that fails to render is skipped, leaving any earlier file in place; the other client
    // file is still written.
    if (auto config = mailHostClientConfigText(host, base)) {
        (void)fs::writeFile(dir + "/mail/config-v1.1.xml", *config,
                            {.mode = 0644, .keepExisting = true});
    }
    if (auto autodiscover = mailHostAutodiscoverText(host)) {
        (void)fs::writeFile(dir + "/autodiscover/autodiscover.xml", *autodiscover,
                            {.mode = 0644, .keepExisting = true});
    }
}

}  // namespace

Result<std::string> mailHostClientConfigText(std::string_view host, std::string_view base) {
    return renderMailTemplate("mail_client_config.tmpl", Json{{"Host", host}, {"Base", base}});
}

Result<std::string> mailHostAutodiscoverText(std::string_view host) {
    return renderMailTemplate("mail_autodiscover.tmpl", Json{{"Host", host}});
}

Result<std::string> mailHostVhostText(const MailVhostRecord& in) {
    Json data = mailTemplateData(in);
    // The client directory is no field of the record, since only this template needs it; it is
    // added to the object under its own key.
    data["ClientDir"] = mailHostClientDir(in.host);
    return renderMailTemplate("mail_host.tmpl", data);
}

std::optional<std::string> keptBaseDomain(std::string_view vhostText) {
    size_t at = 0;
    while (at < vhostText.size()) {
        size_t end = vhostText.find('\n', at);
        if (end == std::string_view::npos) end = vhostText.size();
        std::string_view line = vhostText.substr(at, end - at);
        // Only a line that begins with the prefix counts, so an indented one is passed over. From
        // "# Base domain: example.com" the 15 characters of the prefix are cut and "example.com"
        // is left.
        if (line.starts_with(keptBaseLinePrefix)) {
            std::string_view base = text::trimSpace(line.substr(keptBaseLinePrefix.size()));
            // The first such line decides: if its value is no domain name the search ends with
            // nothing, and a later line is not tried.
            if (patterns::matches(patterns::domainNamePattern(), base)) return std::string(base);
            return std::nullopt;
        }
        // Steps over the line end. After a last line without one, this lies past the size and ends
        // the loop.
        at = end + 1;
    }
    return std::nullopt;
}

// "mail.example.com" gives "example.com", while "imap.example.com" comes back whole, as only a
// leading "mail." is cut.
std::string derivedBaseDomain(std::string_view host) {
    if (host.starts_with("mail.")) host.remove_prefix(5);
    return std::string(host);
}

std::string mailHostVhostFileName(std::string_view host) {
    return linkedVhostFileName(mailHostVhosts, host);
}

// No separator is added, so mailAutoconfigDir() has to end in a slash. The host must not be empty:
// the result would be the directory shared by all hosts, which removeMailHostVhost would delete
// with its contents.
std::string mailHostClientDir(std::string_view host) {
    return fmt::format("{}{}", mailAutoconfigDir(), host);
}

Result<MailHostVhostCreated> createMailHostVhost(const Config& cfg, std::string_view host,
                                                 std::string_view base) {
    const MailVhostRecord in = mailHostInputsNow(host, base);
    writeMailHostClientFiles(host, base);
    auto text = mailHostVhostText(in);
    if (!text) return std::unexpected(text.error());
    if (auto created = createLinkedVhost(cfg, mailHostVhosts, host, *text); !created) {
        return std::unexpected(created.error());
    }
    // Tells which form was rendered, as the record was filled before the vhost was written.
    return MailHostVhostCreated{.ssl = in.hasCert};
}

Result<void> removeMailHostVhost(const Config& cfg, std::string_view host) {
    // When the removal fails, the client files stay, because the vhost that serves them may still
    // be there.
    if (auto removed = removeLinkedVhostOf(cfg, mailHostVhosts, host); !removed) return removed;
    std::error_code ec;
    std::filesystem::remove_all(mailHostClientDir(host), ec);
    return {};
}

void rerenderMailHostVhosts(const Config& cfg) {
    rerenderLinkedVhosts(
        cfg, mailHostVhosts,
        [](const std::string& host, const std::string& fileName) -> Result<std::string> {
            // The old text is read before the new one replaces it, as it is where the base domain
            // is kept. For the host "mail.example.org" with the base "example.com", losing that
            // line would make the derived base "example.org".
            auto current = fs::readFile(availableVhostPath(fileName));
            // The sites-enabled name is the second try, for a vhost whose sites-available file
            // cannot be read.
            if (!current) current = fs::readFile(enabledVhostPath(fileName));
            std::optional<std::string> kept = current ? keptBaseDomain(*current) : std::nullopt;
            const std::string base = kept ? *kept : derivedBaseDomain(host);
            writeMailHostClientFiles(host, base);
            return mailHostVhostText(mailHostInputsNow(host, base));
        });
}

}  // namespace tamrel::mailsvc
