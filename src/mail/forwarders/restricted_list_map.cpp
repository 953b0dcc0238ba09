/*
 * Keeps the map of closed lists and the senders allowed to post to them. restrictedListMapText
 * computes the new text without touching the disk, and setRestrictedListMap reads the old file,
 * calls it and writes the result.
 */
#include "mail/forwarders/restricted_list_map.hpp"

#include <sys/stat.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "mail/forwarders/recipient_list.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

std::optional<std::string> restrictedListMapText(std::optional<std::string_view> oldText,
                                                 std::string_view list, std::string_view senders) {
    const std::string listKey = text::toLowerAscii(text::trimSpace(list));
    if (listKey.empty()) return std::nullopt;
    std::string allowed;
    for (const std::string& sender : splitAddressText(senders)) {
        if (!isValidEmail(sender)) continue;
        if (!allowed.empty()) allowed += ',';
        allowed += sender;
    }
    std::string out = std::string(restrictedListsMapHeader) + "\n";
    if (oldText) {
        for (std::string_view line : text::splitOn(*oldText, '\n')) {
            const std::string_view trimmed = text::trimSpace(line);
            if (trimmed.empty() || trimmed.starts_with('#')) continue;
            const std::vector<std::string_view> fields = text::splitFields(trimmed, " \t");
            // The list's old entry is left out here and the new one added at the end. front() is
            // valid because the trimmed line is not empty.
            if (text::toLowerAscii(fields.front()) == listKey) continue;
            out.append(line).append("\n");
        }
    }
    // Without a valid sender no entry is written, which is how a list is removed.
    if (!allowed.empty()) out += listKey + " " + allowed + "\n";
    return out;
}

Result<void> setRestrictedListMap(std::string_view list, std::string_view senders) {
    auto old = fs::readFile(restrictedListsMap);
    auto text = restrictedListMapText(old ? std::optional<std::string_view>(*old) : std::nullopt,
                                      list, senders);
    // An empty list address counts as success and leaves the file untouched.
    if (!text) return {};
    ::mkdir(restrictedListsMapDir, 0755);
    return fs::writeFile(restrictedListsMap, *text, {.mode = 0644, .keepExisting = true});
}

}  // namespace tamrel::mail
