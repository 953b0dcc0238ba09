#include "mail/catchall_protection.hpp"

#include <mutex>
#include <set>
#include <vector>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/reloaded_change.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"

namespace tamrel::mail {

namespace {

// The first white-space-separated field of a line.
std::string_view firstField(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    return line.substr(0, line.find_first_of(" \t"));
}

// The lines of `text` up to the first one too long to be a mail file line.
std::vector<std::string_view> boundedLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : mailFileLines(text)) {
        if (line.size() > maxMailFileLine) break;
        lines.push_back(line);
    }
    return lines;
}

// The keys of the alias map in lower case.
std::set<std::string> aliasKeys(std::string_view aliases) {
    std::set<std::string> keys;
    for (std::string_view line : boundedLines(aliases)) {
        if (line.starts_with('#')) continue;
        if (std::string_view key = firstField(line); !key.empty()) {
            keys.insert(text::toLowerAscii(key));
        }
    }
    return keys;
}

}  // namespace

Result<void> ensureCatchAllMailboxProtection(std::string_view domain, const CatchAllFiles& files) {
    if (domain.empty()) return {};
    const std::string aliasText = fs::readFile(files.aliases).value_or("");
    std::set<std::string> keys = aliasKeys(aliasText);
    const std::string suffix = "@" + text::toLowerAscii(domain);
    if (!keys.contains(suffix)) return {};
    auto mailboxes = fs::readFile(files.mailboxes);
    if (!mailboxes) return {};
    bool appended = false;
    for (std::string_view line : boundedLines(*mailboxes)) {
        const std::string address = text::toLowerAscii(firstField(line));
        if (address.empty() || address.starts_with('#') || !address.ends_with(suffix) ||
            address.size() == suffix.size() || keys.contains(address)) {
            continue;
        }
        if (auto added = appendToFile(files.aliases, address + " " + address + "\n"); !added) {
            return added;
        }
        keys.insert(address);
        appended = true;
    }
    if (!appended) return {};
    return runPostmap(files.aliases);
}

void MigrateCatchAllMailboxProtection() {
    auto aliases = fs::readFile(virtualAliasesFile);
    if (!aliases) return;
    std::lock_guard lock(mailFileLock);
    // The alias lines are Postfix's change, judged by its check; Postfix reads the rebuilt map
    // without a reload. The lines stay whatever the check says: the mailboxes they protect do.
    const postfix::Change plan{.takeUp = {.by = TakeUp::none}};
    auto checked = postfix::applyChange(plan, [&]() -> Result<ChangeMade> {
        std::set<std::string> handled;
        int done = 0;
        for (std::string_view raw : boundedLines(*aliases)) {
            std::string_view line = text::trimSpace(raw);
            if (!line.starts_with('@')) continue;
            std::string_view domain = firstField(line).substr(1);
            if (domain.empty() || !handled.insert(text::toLowerAscii(domain)).second) continue;
            if (auto protectedDomain = ensureCatchAllMailboxProtection(domain); !protectedDomain) {
                logWarn("catch-all mailbox protection failed",
                        {{"domain", domain}, {"error", protectedDomain.error()}});
                continue;
            }
            ++done;
        }
        return done == 0 ? ChangeMade::nothing : ChangeMade::written;
    });
    if (!checked) {
        logWarn("postfix invalid after catch-all mailbox protection migration",
                {{"error", checked.error().error}});
    }
}

}  // namespace tamrel::mail
