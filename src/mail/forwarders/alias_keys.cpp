#include "mail/forwarders/alias_keys.hpp"

#include <set>

#include "core/fs/read_file.hpp"
#include "core/text/ascii.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_paths.hpp"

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

std::optional<MailboxAnswer> changeAliasMap(
    std::string_view change, const std::function<std::optional<MailboxAnswer>()>& write,
    std::vector<MapStep> followUps) {
    // Without the rebuilt table Postfix keeps routing by the old lines: the change is undone.
    return applyMapChange({
        .write = write,
        .checks = {aliasMapRebuilt(change), postfixAccepts(change)},
        .followUps = std::move(followUps),
        .afterPutBack =
            [](bool written) {
                if (written) (void)runPostmap(virtualAliasesFile);
            },
    });
}

}  // namespace tamrel::mail
