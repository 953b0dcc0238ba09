/*
 * Builds an Apple configuration profile for one mail address and signs it with the certificate of
 * the address's domain. buildSignedMobileconfig leads the way: it renders the property list, takes
 * a stamp of the certificate, asks the cache and runs openssl only on a miss. The rendered text is
 * part of the cache key, so equal inputs must give equal text; random or time-based values in it
 * would defeat the cache. When signing fails, the caller gets the plain text instead.
 */
#include "mailsvc/client_setup/mobileconfig.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/exec/checked_run.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/xml_escape.hpp"
#include "mail/groupware_users.hpp"
#include "mailsvc/client_setup/autoconfig_documents.hpp"
#include "mailsvc/client_setup/signed_profile_cache.hpp"

namespace tamrel::mailsvc {

namespace {

// A public route starts openssl; a hung one must not hold the worker.
constexpr auto signDeadline = std::chrono::seconds(30);

// The value is inserted as it stands, so callers must pass text already escaped for a property
// list.
std::string profileKey(std::string_view key, std::string_view value) {
    return fmt::format("      <key>{}</key><string>{}</string>\n", key, value);
}

std::string profileInteger(std::string_view key, int value) {
    return fmt::format("      <key>{}</key><integer>{}</integer>\n", key, value);
}

std::string profileTrue(std::string_view key) {
    return fmt::format("      <key>{}</key><true/>\n", key);
}

// The calendar ("CalDAV") or address book ("CardDAV") payload.
std::string davPayload(std::string_view kind, std::string_view type, std::string_view idLabel,
                       std::string_view uuidLabel, std::string_view displayPrefix,
                       std::string_view rawAddress, std::string_view a, std::string_view d) {
    // Here a and d arrive escaped, ready for element text; rawAddress is the unescaped address and
    // is used for hashing only.
    const std::string host = "groupware." + std::string(d);
    const std::string principal = "/SOGo/dav/" + std::string(a) + "/";
    std::string out = "    <dict>\n";
    out += profileKey("PayloadType", type);
    out += profileInteger("PayloadVersion", 1);
    out += profileKey("PayloadIdentifier",
                      fmt::format("{}.{}.{}", profileIdentifierPrefix, idLabel, d));
    // The label keeps the calendar and address book UUIDs of one address apart, and hashing the
    // raw address keeps them independent of the escaping.
    out += profileKey("PayloadUUID", stableUUID(fmt::format("{}:{}", uuidLabel, rawAddress)));
    out += profileKey("PayloadDisplayName", fmt::format("{} — {}", displayPrefix, a));
    out += profileKey(fmt::format("{}AccountDescription", kind), a);
    // The kind is the prefix of the key: "CalDAV" gives "CalDAVHostName".
    out += profileKey(fmt::format("{}HostName", kind), host);
    out += profileInteger(fmt::format("{}Port", kind), 443);
    out += profileTrue(fmt::format("{}UseSSL", kind));
    out += profileKey(fmt::format("{}Username", kind), a);
    out += profileKey(fmt::format("{}PrincipalURL", kind), principal);
    out += "    </dict>\n";
    return out;
}

// The result is a view into the argument and must not outlive it; without "@" it is empty.
std::string_view domainOf(std::string_view address) {
    auto at = address.rfind('@');
    return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

}  // namespace

// The UUID is the first 16 of the 32 bytes of a SHA-256 digest, so the same text gives the same
// UUID in every run and process.
std::string stableUUID(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // These two lines set the version 4 and variant bits that a UUID of this form carries: 0xab in
    // byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

bool validProfileAddress(std::string_view address) {
    auto at = address.rfind('@');
    // Both sides of the last "@" must be non-empty: in "a@" the sign is at 1 and the size is 2, so
    // it is refused.
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    return address.find_first_of(" \t\r\n<>\"") == std::string_view::npos;
}

std::string mobileconfigText(std::string_view address, std::string_view hostname, bool groupware) {
    // The escaped copies go into elements; the UUID seeds below use the raw address.
    const std::string a = text::plistEscape(address);
    const std::string d = text::plistEscape(domainOf(address));
    const std::string h = text::plistEscape(hostname);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "  <key>PayloadContent</key>\n"
        "  <array>\n"
        "    <dict>\n";
    out += profileKey("PayloadType", "com.apple.mail.managed");
    out += profileInteger("PayloadVersion", 1);
    out += profileKey("PayloadIdentifier", fmt::format("{}.mail.{}", profileIdentifierPrefix, d));
    // Each seed starts with a word of its own, here "mail", so the payloads and the profile around
    // them get different UUIDs for one address.
    out += profileKey("PayloadUUID", stableUUID(fmt::format("mail:{}", address)));
    out += profileKey("PayloadDisplayName", a);
    out += profileKey("EmailAccountType", "EmailTypeIMAP");
    out += profileKey("EmailAccountName", a);
    out += profileKey("EmailAddress", a);
    out += profileKey("IncomingMailServerHostName", h);
    out += profileInteger("IncomingMailServerPortNumber", 993);
    out += profileTrue("IncomingMailServerUseSSL");
    out += profileKey("IncomingMailServerAuthentication", "EmailAuthPassword");
    out += profileKey("IncomingMailServerUsername", a);
    out += profileKey("OutgoingMailServerHostName", h);
    out += profileInteger("OutgoingMailServerPortNumber", 587);
    out += profileTrue("OutgoingMailServerUseSSL");
    out += profileKey("OutgoingMailServerAuthentication", "EmailAuthPassword");
    out += profileKey("OutgoingMailServerUsername", a);
    out += profileTrue("OutgoingPasswordSameAsIncomingPassword");
    out += profileTrue("SMTPEnablePLAINAuthentication");
    out += "    </dict>\n";
    if (groupware) {
        out += davPayload("CalDAV", "com.apple.caldav.account", "caldav", "caldav", "Kalender",
                          address, a, d);
        out += davPayload("CardDAV", "com.apple.carddav.account", "carddav", "carddav", "Kontakte",
                          address, a, d);
    }
    // The top-level keys sit two blanks in, the payload keys six.
    auto top = [](std::string_view key, std::string_view element) {
        return fmt::format("  <key>{}</key>{}\n", key, element);
    };
    out += "  </array>\n";
    // The helper does not escape, so the ampersand in the title is already written as an entity.
    out += top("PayloadDisplayName",
               fmt::format("<string>{} — {}</string>",
                           groupware ? "E-Mail, Kalender &amp; Kontakte" : "E-Mail", d));
    out += top("PayloadIdentifier",
               fmt::format("<string>{}.mail.profile.{}</string>", profileIdentifierPrefix, d));
    out += top("PayloadOrganization", "<string>tamrel</string>");
    out += top("PayloadType", "<string>Configuration</string>");
    out += top("PayloadUUID",
               fmt::format("<string>{}</string>", stableUUID(fmt::format("profile:{}", address))));
    out += top("PayloadVersion", "<integer>1</integer>");
    out += "</dict>\n</plist>\n";
    return out;
}

Result<std::string> signMobileconfig(std::string_view profile, std::string_view domain) {
    // The domain comes from anyone's request: it names a lineage directory only when it is a
    // domain name, so "x/../other" can never pick another domain's key.
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return fail("invalid domain", ErrorCode::invalidInput);
    }
    const std::string live = certdns::autoconfigLiveDir(domain);
    const std::string cert = live + "/cert.pem";
    const std::string chain = live + "/chain.pem";
    struct stat st {};
    // Checking first gives a missing certificate its own error and saves starting openssl.
    if (::stat(cert.c_str(), &st) != 0) return failf("autoconfig cert not found for {}", domain);
    // With -nodetach the signed output contains the profile itself, so these bytes replace the
    // plain text. The private key is passed by path and not read into this process.
    std::vector<std::string> argv = {
        "openssl",   "smime",    "-sign", "-signer", cert, "-inkey", live + "/privkey.pem",
        "-nodetach", "-outform", "DER"};
    // The chain is optional: when present, its certificates are added to the signature; when
    // absent, signing goes on without them.
    if (::stat(chain.c_str(), &st) == 0) {
        argv.emplace_back("-certfile");
        argv.push_back(chain);
    }
    exec::RunOptions options;
    // No input file is named in the arguments, so openssl reads the profile from standard input.
    options.input = std::string(profile);
    options.deadline = std::chrono::steady_clock::now() + signDeadline;
    auto run = exec::runChecked(std::move(argv), options);
    if (!run.ok()) {
        return std::unexpected(Error::wrapping(
            fmt::format("openssl smime sign: {} ({})", run.failure->text(), run.said()),
            *run.failure));
    }
    return std::move(run.result.out);
}

// What a signature of `profile` depends on besides its text: the signing certificate, by its
// identity on disk (a renewal gives a new one). "" without a certificate.
std::string signingCertStamp(std::string_view domain) {
    // The domain becomes part of a path here too, before signMobileconfig makes its own check, so
    // it is tested here as well.
    if (!patterns::matches(patterns::domainNamePattern(), domain)) return "";
    struct stat st {};
    const std::string cert = certdns::autoconfigLiveDir(domain) + "/cert.pem";
    // stat follows links, so a link pointed at a new certificate file changes the stamp.
    if (::stat(cert.c_str(), &st) != 0) return "";
    // The time is joined into nanoseconds: 5 seconds and 7 nanoseconds give 5000000007.
    return fmt::format("{}:{}:{}:{}", st.st_dev, st.st_ino, st.st_size,
                       st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
}

Mobileconfig buildSignedMobileconfig(std::string_view address) {
    // Anyone may ask for a profile, again and again: a signature made once is kept, so repeats
    // run no openssl with the private key.
    static SignedProfileCache cache(512);
    // The text is rendered even when the signature is cached, since it is part of the key; a
    // repeat therefore still asks for the server name and the groupware state, and a change in
    // either leads to a new signature.
    const std::string profile =
        mobileconfigText(address, mailAutoconfigHostname(), mail::mailboxHasGroupware(address));
    const std::string domain(domainOf(address));
    // The stamp is taken before signing. If the certificate is renewed in between, the new
    // signature is stored under the old stamp, and the next request, with the new stamp, signs
    // again.
    const std::string stamp = signingCertStamp(domain);
    const std::string key = fmt::format("{}\n{}\n{}", domain, stamp, profile);
    // An empty stamp says nothing about which certificate would sign, so the cache is neither read
    // nor, further down, written.
    if (!stamp.empty()) {
        if (auto cached = cache.find(key)) {
            return {.bytes = std::move(*cached), .signedProfile = true};
        }
    }
    auto signedProfile = signMobileconfig(profile, domain);
    // The reason for a failed signing is dropped here; the caller sees only that signedProfile was
    // not set to true.
    if (!signedProfile || signedProfile->empty()) return {.bytes = profile};
    // Storing comes before the move below, which would leave nothing to store.
    if (!stamp.empty()) cache.store(key, *signedProfile);
    return {.bytes = std::move(*signedProfile), .signedProfile = true};
}

}  // namespace tamrel::mailsvc
