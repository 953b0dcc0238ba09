/*
 * Rebuilds one mailbox's indexes and subscriptions by running doveadm step by step: resync, list
 * the folders, drop the old subscriptions file, subscribe each folder. A failed resync or listing
 * ends the work with a 500 before anything is dropped, while a failed subscription is only logged.
 * The same stop token goes to each run.
 */
#include "mail/mailboxes/resync_mailbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/fs/confined_open.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

namespace {

// The folder names of "doveadm mailbox list": one a line, carriage returns at the end dropped,
// blank lines skipped, nothing else trimmed (a name may begin or end with a blank).
std::vector<std::string> folderNames(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const size_t end = output.find('\n');
        std::string_view piece = output.substr(0, end);
        // Without a further newline `end` is npos, and `end + 1` would wrap to 0 and hand back the
        // same text for ever, so the rest is set empty instead.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        while (piece.ends_with('\r')) piece.remove_suffix(1);
        // Trimming serves only the blank test; the name is stored with its own blanks. "A\r\n\n
        // B\n" gives "A" and " B".
        if (!text::trimSpace(piece).empty()) names.emplace_back(piece);
    }
    return names;
}

}  // namespace

void removeStaleSubscriptions(const MailboxKey& key) {
    auto maildir =
        fs::openBeneath(vmailDir, key.homeRelative() + "/Maildir", O_RDONLY | O_DIRECTORY);
    // A maildir that cannot be opened leaves nothing to remove, and the caller carries on.
    if (!maildir) return;
    if (::unlinkat(maildir->get(), "subscriptions", 0) == 0) {
        logInfo("removed stale subscriptions file before rebuild", {{"email", key.address}});
    }
}

MailboxAnswer forceResyncMailbox(const MailboxKey& key, std::stop_token stop) {
    const std::string& address = key.address;
    const exec::RunOptions options{.capture = exec::Capture::combined, .stop = stop};
    auto resync = exec::runChecked({"doveadm", "force-resync", "-u", address, "*"}, options);
    if (!resync.ok()) {
        logError("force-resync failed",
                 {{"email", address}, {"error", *resync.failure}, {"output", resync.said()}});
        return failure(500, resync.failure->text(), "Reindex fehlgeschlagen");
    }
    auto listed = exec::runChecked({"doveadm", "mailbox", "list", "-u", address}, options);
    if (!listed.ok()) {
        logWarn("subscribeAllMailboxes: list failed",
                {{"email", address}, {"error", *listed.failure}, {"output", listed.said()}});
        return failure(500, listed.failure->text(), "Ordner konnten nicht aufgelistet werden");
    }
    // Must come before the loop: subscribing writes this file anew, so removing it later would
    // throw the new subscriptions away.
    removeStaleSubscriptions(key);
    int subscribed = 0;
    for (const std::string& folder : folderNames(listed.result.out)) {
        // Mail users name their folders: the name is one argument after "--", never an option.
        auto run = exec::runChecked(
            {"doveadm", "mailbox", "subscribe", "-u", address, "--", folder}, options);
        if (!run.ok()) {
            logWarn("subscribeAllMailboxes: subscribe failed",
                    {{"email", address}, {"folder", folder}, {"error", *run.failure}});
            // One refused folder does not stop the others; with five listed and one failing, the
            // answer is still 200 with `subscribed` 4.
            continue;
        }
        ++subscribed;
    }
    logInfo("mailbox force-resynced + folders subscribed",
            {{"email", address}, {"subscribed", subscribed}});
    return {.status = 200,
            .data = Json{{"subscribed", subscribed}},
            .message = "Postfach neu indexiert, alle Ordner abonniert"};
}

}  // namespace tamrel::mail
