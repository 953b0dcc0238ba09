/*
 * Copies a mailbox's contacts and display name from Roundcube's database into SOGo. Contacts leave
 * the mysql client as one base64 line each, are decoded, named after their UID and uploaded one by
 * one over CardDAV, with a failed card logged and passed over. The identity takes a separate path:
 * one row is split into fields, and its name is written to SOGo's PostgreSQL table. The two
 * migrations share the query runner and the MariaDB quoting but not their results, so either can
 * run without the other.
 */
#include "mailsvc/groupware/contacts_migration.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include "core/download/curl_request.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "databases/postgres.hpp"
#include "mail/groupware_users.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

// Compares ASCII ranges directly, so the locale has no influence and no byte of a multi-byte UTF-8
// character passes. Both the card name and the mailbox part of the URL rely on it.
bool isCardNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Frees the list on every way out of carddavPut, including the early error returns; libcurl
// accepts a null list here.
struct CurlHeaders {
    curl_slist* list = nullptr;
    ~CurlHeaders() { curl_slist_free_all(list); }
};

// Reporting the full size tells libcurl that the data was consumed; a smaller number would abort
// the transfer. Without a callback libcurl would write the answer to standard output.
size_t dropCardDAVAnswer(char*, size_t size, size_t count, void*) {
    return size * count;
}

// -N leaves out the column names and -B prints one row per line with tabs between the columns,
// which is the form both callers parse.
Result<std::string> runRoundcubeQuery(std::stop_token stop, const std::string& query) {
    auto run = exec::runChecked({"mysql", "roundcube", "-N", "-B", "-e", query}, {.stop = stop});
    if (!run.ok()) return std::unexpected(run.error());
    return run.result.out;
}

}  // namespace

// Both tests look at the input character, so an added backslash is never escaped again: O'Brien
// becomes O\'Brien, and a\b becomes a\\b.
std::string mysqlSingleQuote(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        if (c == '\'') out += '\\';
        out += c;
    }
    return out;
}

// The first line starting with "UID:" in any letter case wins. A name taken from the UID is the
// same on every run, so a repeated upload goes to the same address.
std::string vcardUID(std::string_view vcard) {
    std::string value;
    while (!vcard.empty()) {
        size_t end = vcard.find('\n');
        std::string_view line = text::trimSpace(vcard.substr(0, end));
        if (text::startsWithIgnoreCase(line, "UID:")) {
            value = text::trimSpace(line.substr(4));
            break;
        }
        // The last line has no line feed after it; substr(0, npos) above has already examined it
        // whole.
        if (end == std::string_view::npos) break;
        vcard.remove_prefix(end + 1);
    }
    // One "-" per character: a character of several UTF-8 bytes counts once.
    std::string name;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Skips UTF-8 continuation bytes, whose top bits are 10. For "é", bytes C3 A9, C3 gives
        // one "-" and A9 gives nothing.
        if (c >= 0x80 && (c & 0xC0) == 0x80) continue;
        name += isCardNameChar(value[i]) ? value[i] : '-';
    }
    // Also true for an empty name, which covers a card without a UID. Names made only of "-" would
    // collide between cards, hence the random one.
    if (name.find_first_not_of('-') == std::string::npos) return "tamrel-" + text::randomHex(12);
    return name;
}

// A "/" in the mailbox becomes "%2F" and so cannot start a new path segment. `cardName` is
// inserted unchanged and must already be limited to URL characters, as vcardUID's result is.
std::string carddavURL(std::string_view mailbox, std::string_view cardName) {
    std::string encoded;
    for (char c : mailbox) {
        if (isCardNameChar(c) || c == '~' || c == '@' || c == '+') {
            encoded += c;
        } else {
            // The cast keeps bytes from 0x80 up from being formatted as negative numbers where
            // char is signed.
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return fmt::format("http://127.0.0.1:20000/SOGo/dav/{}/Contacts/personal/{}.vcf", encoded,
                       cardName);
}

Result<void> carddavPut(std::stop_token stop, std::string_view mailbox, std::string_view user,
                        std::string_view password, std::string_view cardName,
                        std::string_view vcard) {
    auto request = CurlRequest::make(carddavURL(mailbox, cardName), {.stop = stop});
    if (!request) return std::unexpected(request.error());
    CURL* h = request->handle();
    // libcurl wants zero-terminated strings, which a string_view does not promise.
    const std::string userText(user);
    const std::string passwordText(password);
    // libcurl keeps only a pointer to the list, so it has to live until perform() has returned.
    CurlHeaders headers;
    headers.list = curl_slist_append(nullptr, "Content-Type: text/vcard; charset=utf-8");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    // libcurl does not copy this body, so `vcard` must stay valid through perform(). The size is
    // set separately because the view need not end in a zero byte, and CUSTOMREQUEST turns what
    // would be a POST into a PUT.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, vcard.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(vcard.size()));
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, userText.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, passwordText.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // A redirect is not followed, so its 3xx status reaches the check below and counts as a
    // failure.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropCardDAVAnswer);
    // Reports transfer errors; an HTTP error status still has to be checked afterwards.
    if (auto done = request->perform(); !done) return std::unexpected(done.error());
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 201 && status != 204) {
        return failf("carddav PUT status {}", status);
    }
    return {};
}

Result<ContactsMigrated> migrateRoundcubeContacts(std::stop_token stop, std::string_view mailbox,
                                                  std::string_view user,
                                                  std::string_view password) {
    if (!exec::lookPath("mysql")) return fail("mysql not available");
    // TO_BASE64 breaks its output into lines of 76 characters. Removing those breaks leaves one
    // line per contact, which the loop below depends on, and the encoding keeps line feeds inside
    // a vCard from splitting rows.
    auto out = runRoundcubeQuery(
        stop, fmt::format("SELECT REPLACE(REPLACE(TO_BASE64(c.vcard), '\\n', ''), '\\r', '') FROM "
                          "contacts c JOIN users u ON u.user_id = c.user_id WHERE u.username = "
                          "'{}' AND c.vcard IS NOT NULL AND c.vcard <> ''",
                          mysqlSingleQuote(mailbox)));
    if (!out) return wrapf(out.error(), "read roundcube contacts: {}");
    ContactsMigrated counts;
    std::string_view rest = text::trimSpace(*out);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = text::trimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        // Counted before decoding, so the difference between total and migrated is the number of
        // cards that did not make it.
        ++counts.total;
        std::optional<std::string> card = text::decodeBase64(line);
        if (!card || card->empty()) continue;
        if (auto put = carddavPut(stop, mailbox, user, password, vcardUID(*card), *card); !put) {
            logWarn("migrate contacts: PUT failed", {{"email", mailbox}, {"error", put.error()}});
            continue;
        }
        ++counts.migrated;
    }
    return counts;
}

RoundcubeIdentity migrateRoundcubeIdentity(std::stop_token stop, std::string_view mailbox) {
    // The identity marked as standard sorts first, then the lowest identity_id, and LIMIT 1 leaves
    // at most one row.
    auto out = runRoundcubeQuery(
        stop, fmt::format("SELECT IFNULL(i.name, ''), IFNULL(i.html_signature, 0), "
                          "IFNULL(i.signature, '') FROM identities i JOIN users u ON u.user_id = "
                          "i.user_id WHERE u.username = '{}' AND i.del = 0 ORDER BY i.standard "
                          "DESC, i.identity_id ASC LIMIT 1",
                          mysqlSingleQuote(mailbox)));
    if (!out) return {};
    // Only line feeds are removed: with an empty signature the row ends in a tab, and trimming
    // that would lose the second separator and with it the whole identity.
    std::string_view line = *out;
    while (line.ends_with('\n')) line.remove_suffix(1);
    const size_t first = line.find('\t');
    if (first == std::string_view::npos) return {};
    const size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) return {};
    // For "Ann", "0" and "Bye" joined by tabs, first is 3 and second is 5: the name is the first 3
    // characters and the signature starts at 6. The middle column is not carried over.
    RoundcubeIdentity identity{.name = std::string(text::trimSpace(line.substr(0, first))),
                               .signature = std::string(line.substr(second + 1))};
    // An empty name leaves the existing c_cn as it is.
    if (!identity.name.empty()) {
        // The placeholders stand without quotes because sogoSQLLiteral supplies the whole literal,
        // unlike mysqlSingleQuote, which only escapes the text between them.
        auto set = databases::runPGSuperuser(
            stop, "sogo",
            fmt::format("UPDATE sogo_users SET c_cn = {} WHERE c_uid = {};",
                        mail::sogoSQLLiteral(identity.name), mail::sogoSQLLiteral(mailbox)));
        // A failed update is only logged; the caller still receives the name and signature read
        // from Roundcube.
        if (!set) {
            logWarn("migrate identity: set c_cn failed",
                    {{"email", mailbox}, {"error", set.error()}});
        }
    }
    return identity;
}

}  // namespace tamrel::mailsvc::groupware
