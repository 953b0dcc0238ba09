/*
 * Turns a sent address into the lower-case key that file lines and home paths are built from, and
 * looks such a key up in a mail file regardless of capitals.
 */
#include "mail/mailboxes/mailbox_key.hpp"

#include "core/fs/read_file.hpp"
#include "core/text/ascii.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

std::string MailboxKey::home() const {
    return std::string(vmailDir) + "/" + homeRelative();
}

std::optional<MailboxKey> mailboxKey(std::string_view sent) {
    if (!isValidEmail(sent)) return std::nullopt;
    const std::string lowered = text::toLowerAscii(sent);
    auto parts = splitEmail(lowered);
    if (!parts) return std::nullopt;
    return MailboxKey{.address = lowered,
                      .domain = std::string(parts->domain),
                      .localPart = std::string(parts->localPart)};
}

bool existsInFileAnyCase(const std::string& path, std::string_view key) {
    auto text = fs::readFile(path);
    if (!text) return false;
    const std::string lowKey = text::toLowerAscii(key);
    for (std::string_view line : mailFileLines(*text)) {
        if (lineBelongsToKey(text::toLowerAscii(line), lowKey)) return true;
    }
    return false;
}

}  // namespace tamrel::mail
