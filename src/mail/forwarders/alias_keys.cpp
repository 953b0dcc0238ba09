#include "mail/forwarders/alias_keys.hpp"

#include <set>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/service_checks.hpp"

namespace tamrel::mail {

Result<void> removeLinesAnyCase(const std::string& path, std::string_view key) {
    // Each spelling of the key the file holds is removed with the exact-case helper.
    std::set<std::string, std::less<>> spellings{std::string(key)};
    const std::string text = fs::readFile(path).value_or("");
    for (std::string_view line : mailFileLines(text)) {
        const std::string_view lineKey = line.substr(0, line.find_first_of(" :"));
        if (text::equalsIgnoreCase(lineKey, key)) spellings.emplace(lineKey);
    }
    for (const std::string& spelling : spellings) {
        if (auto removed = removeLineFromFile(path, spelling); !removed) return removed;
    }
    return {};
}

std::optional<MailboxAnswer> settleAliasTableChange(const MailSnapshot& snapshot,
                                                    std::string_view change) {
    // Without the rebuilt table Postfix keeps routing by the old lines: the change is undone.
    if (auto mapped = runPostmap(virtualAliasesFile); !mapped) {
        logError(fmt::format("postmap failed after {}, rolling back", change),
                 {{"error", mapped.error()}});
        snapshot.restore();
        (void)runPostmap(virtualAliasesFile);
        return failure(500, mapped.error().text(),
                       "Postfix-Map konnte nicht erstellt werden — Änderung zurückgesetzt");
    }
    if (auto valid = checkPostfixSettled(); !valid) {
        logError(fmt::format("postfix validation failed after {}, rolling back", change),
                 {{"error", valid.error()}});
        snapshot.restore();
        (void)runPostmap(virtualAliasesFile);
        return failure(500, valid.error().text(),
                       "Postfix-Configuration ungültig — Änderung zurückgesetzt");
    }
    return std::nullopt;
}

}  // namespace tamrel::mail
