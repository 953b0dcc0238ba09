/*
 * Composes a multipart message in memory and places it in a Maildir by hand. injectWelcomeEmail
 * checks the address, opens the directory handles, has buildWelcomeMIME compose the text, writes
 * and syncs it in tmp/, renames it into new/ and last hands the tree to vmail. That order matters:
 * a mail server picks up whatever stands in new/, so only finished files may appear there. The
 * smaller functions Q-encode header values and wrap bodies as base64.
 */
#include "mailsvc/client_setup/welcome_mail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/text/base64.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/vmail_tree.hpp"
#include "mailsvc/client_setup/autoconfig_documents.hpp"
#include "mailsvc/client_setup/mobileconfig.hpp"

namespace tamrel::mailsvc {

namespace {

// An encoded word may be 75 characters long: "=?utf-8?Q?" and "?=" take 12 of them.
constexpr std::size_t encodedWordRoom = 75 - 12;

// A tab, DEL (0x7f) and each byte of a non-ASCII character count as needing it. `unsigned char`
// keeps bytes from 0x80 up from comparing as negative numbers.
bool needsEncoding(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) return true;
    }
    return false;
}

// The length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    // 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4; a continuation byte such as 0xA9, or anything
    // from 0xF8 up, gives 1.
    if (lead >= 0xf0 && lead < 0xf8) return 4;
    if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
    if (lead >= 0xc0) return 2;
    return 1;
}

// A blank turns into "_", so a real "_" must be written as =5F, just as "=" and "?" are escaped
// because they delimit the encoded word. "ü" (C3 BC) becomes "=C3=BC", six characters.
std::string qEncodeChar(std::string_view sequence) {
    std::string out;
    for (unsigned char c : sequence) {
        if (c == ' ') {
            out += '_';
        } else if (c > 0x20 && c < 0x7f && c != '=' && c != '?' && c != '_') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("={:02X}", c);
        }
    }
    return out;
}

// The current local time in the form of RFC 5322, always with English names.
std::string messageDate() {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_gmtoff counts seconds east of UTC. The sign is split off so that division and remainder
    // work on a positive number: -12600 gives -210 minutes and is printed as -0330.
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", days[local.tm_wday],
                       local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                       local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
}

std::string hostnameOr(std::string_view fallback) {
    std::string host = machineHostname();
    return host.empty() ? std::string(fallback) : host;
}

// `extraHeader` must bring its own CRLF, because the blank line that ends the part's headers
// follows it directly. The closing CRLF lets the next boundary begin on a line of its own.
std::string base64Part(std::string_view contentType, std::string_view bytes,
                       std::string_view extraHeader = {}) {
    std::string part =
        fmt::format("Content-Type: {}\r\nContent-Transfer-Encoding: base64\r\n{}\r\n{}\r\n",
                    contentType, extraHeader, chunk76(text::encodeBase64(bytes)));
    return part;
}

}  // namespace

std::string chunk76(std::string_view text) {
    std::string out;
    // 152 characters give two full lines with one CRLF between them; empty text gives an empty
    // string.
    for (std::size_t start = 0; start < text.size(); start += 76) {
        if (start > 0) out += "\r\n";
        out += text.substr(start, 76);
    }
    return out;
}

std::string encodeHeaderText(std::string_view text) {
    if (!needsEncoding(text)) return std::string(text);
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        // Readers drop the blank between two neighbouring encoded words, so the split does not
        // show in the decoded text.
        if (!out.empty()) out += ' ';
        out += "=?utf-8?Q?" + word + "?=";
        word.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = sequenceLength(static_cast<unsigned char>(text[i]));
        // A sequence cut short by the end of the text is taken one byte at a time.
        if (i + length > text.size()) length = 1;
        const std::string encoded = qEncodeChar(text.substr(i, length));
        // The word is closed before a character that would not fit, so no character is split
        // between two words. With 60 characters held, "€" (=E2=82=AC, 9 characters) would make 69,
        // more than 63, and starts a new word.
        if (word.size() + encoded.size() > encodedWordRoom) flush();
        word += encoded;
        i += length;
    }
    flush();
    return out;
}

// The nesting is mixed(alternative(plain, html), profile). `domain` and `address` go into the
// headers as they are, so the caller must have checked them; the subject and the sender's name
// pass through encodeHeaderText.
std::string buildWelcomeMIME(std::string_view domain, std::string_view address,
                             std::string_view subject, std::string_view textBody,
                             std::string_view htmlBody, std::string_view fromName) {
    std::string_view sender = text::trimSpace(fromName);
    if (sender.empty()) sender = "Webhosting";
    // Each level needs a boundary of its own, so that the end of the inner multipart is not taken
    // for the end of the message.
    const std::string outer = "tamrel_mixed_" + text::randomHex(12);
    const std::string inner = "tamrel_alt_" + text::randomHex(12);
    std::string m;
    m += fmt::format("From: {} <postmaster@{}>\r\n", encodeHeaderText(sender), domain);
    m += fmt::format("To: {}\r\n", address);
    m += fmt::format("Subject: {}\r\n", encodeHeaderText(subject));
    m += fmt::format("Date: {}\r\n", messageDate());
    m += fmt::format("Message-ID: <{}@{}>\r\n", text::randomHex(16), hostnameOr(domain));
    m += "MIME-Version: 1.0\r\n";
    m += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", outer);
    m += fmt::format("--{}\r\n", outer);
    m += fmt::format("Content-Type: multipart/alternative; boundary=\"{}\"\r\n\r\n", inner);
    m += fmt::format("--{}\r\n", inner);
    m += base64Part("text/plain; charset=utf-8", textBody);
    // In multipart/alternative the last part a reader can show is preferred, so the HTML has to
    // follow the plain text.
    if (!text::trimSpace(htmlBody).empty()) {
        m += fmt::format("--{}\r\n", inner);
        m += base64Part("text/html; charset=utf-8", htmlBody);
    }
    // The inner multipart must be closed here, or the profile would belong to the alternatives
    // instead of being an attachment.
    m += fmt::format("--{}--\r\n\r\n", inner);
    const Mobileconfig profile = buildSignedMobileconfig(address);
    if (!profile.bytes.empty()) {
        m += fmt::format("--{}\r\n", outer);
        m += base64Part(
            "application/x-apple-aspen-config; charset=utf-8", profile.bytes,
            fmt::format("Content-Disposition: attachment; filename=\"{}.mobileconfig\"\r\n",
                        domain));
    }
    m += fmt::format("--{}--\r\n", outer);
    return m;
}

Result<void> injectWelcomeEmail(std::string_view address, std::string_view subject,
                                std::string_view textBody, std::string_view htmlBody,
                                std::string_view fromName) {
    auto key = mail::mailboxKey(address);
    if (!key) return failf("invalid email address {}", address);
    const std::string domain(address.substr(address.rfind('@') + 1));
    // /var/vmail lies in root's /var: the anchor, opened normally. Below it vmail (and so
    // anything Dovecot runs for a mail user) can write, so nothing there is followed.
    fs::UniqueFd base(::open(mail::vmailDir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) {
        return wrap("mkdir maildir tmp", fs::sysError("open", mail::vmailDir, errno));
    }
    const std::string maildir = key->homeRelative() + "/Maildir";
    // The handles stay open until the function returns, so the file is created and renamed in the
    // very directories made here, whatever happens to their paths meanwhile. cur is only made to
    // complete the Maildir.
    fs::UniqueFd held[3];
    const char* subdirs[] = {"tmp", "new", "cur"};
    for (int i = 0; i < 3; ++i) {
        auto made = fs::makeDirsAt(base.get(), maildir + "/" + subdirs[i], 0700, std::nullopt,
                                   mail::vmailDir);
        if (!made) return wrap(fmt::format("mkdir maildir {}", subdirs[i]), made.error());
        held[i] = std::move(*made);
    }
    const std::string message =
        buildWelcomeMIME(domain, address, subject, textBody, htmlBody, fromName);
    // Time, process id, random text and host name keep the name unique among deliveries, and it
    // stays the same in tmp/ and new/.
    const std::string name = fmt::format("{}.M{}P{}.{}", std::time(nullptr), ::getpid(),
                                         text::randomHex(8), hostnameOr(domain));
    const std::string tmpPath = fmt::format("{}/{}/tmp/{}", mail::vmailDir, maildir, name);
    {
        // O_EXCL makes a name clash fail instead of overwriting another message.
        fs::UniqueFd file(::openat(held[0].get(), name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return wrap("write tmp", fs::sysError("create", tmpPath, errno));
        if (auto written = fs::writeAll(file.get(), message, tmpPath); !written) {
            return wrap("write tmp", written.error());
        }
        // Synced before the rename, so that a crash cannot leave a message in new/ whose content
        // never reached the disk.
        if (::fsync(file.get()) != 0) {
            return wrap("write tmp", fs::sysError("sync", tmpPath, errno));
        }
    }
    if (::renameat(held[0].get(), name.c_str(), held[1].get(), name.c_str()) != 0) {
        // Saved first, because unlinkat may overwrite errno.
        const int why = errno;
        ::unlinkat(held[0].get(), name.c_str(), 0);
        return wrap("rename to new", fs::sysError("rename", tmpPath, why));
    }
    // The home and what was made in it belong to vmail, as the mailbox layout wants; a failure
    // leaves the message readable by root only until the next change of ownership.
    if (auto vmail = mail::vmailOwnership()) {
        (void)fs::chownTreeBeneath(mail::vmailDir, key->home(), *vmail);
    }
    return {};
}

}  // namespace tamrel::mailsvc
