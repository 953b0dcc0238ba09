/*
 * Wraps the file steps of the linked vhosts in nginx changes, once for all kinds: a kind supplies
 * the file name prefix and the word used in labels and messages. Creating and removing handle one
 * host and return the error to the caller. Re-rendering collects the enabled hosts of the kind,
 * asks the given callback for each new text and writes them all in a single change; it returns
 * nothing, and its failures end in the log.
 */
#include "mailsvc/webmail/linked_vhost_changes.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "mailsvc/webmail/linked_vhost.hpp"

namespace tamrel::mailsvc {

// Has to stay the counterpart of enabledLinkedVhostHosts, which cuts the same prefix and suffix
// off again to get the host back.
std::string linkedVhostFileName(const LinkedVhostKind& kind, std::string_view host) {
    return fmt::format("{}{}{}", kind.prefix, host, vhostSuffix);
}

Result<void> createLinkedVhost(const Config& cfg, const LinkedVhostKind& kind,
                               std::string_view host, std::string_view text) {
    const std::string fileName = linkedVhostFileName(kind, host);
    return nginx::applyWebserverChange(cfg, fmt::format("create-{} {}", kind.name, host),
                                       [&] { return writeLinkedVhost(fileName, text, kind.name); });
}

Result<void> removeLinkedVhostOf(const Config& cfg, const LinkedVhostKind& kind,
                                 std::string_view host) {
    const std::string fileName = linkedVhostFileName(kind, host);
    return nginx::applyWebserverChange(cfg, fmt::format("remove-{} {}", kind.name, host),
                                       [&]() -> Result<void> {
                                           removeLinkedVhost(fileName);
                                           return {};
                                       });
}

void rerenderLinkedVhosts(const Config& cfg, const LinkedVhostKind& kind,
                          const RenderLinkedVhost& render) {
    // Taken from sites-enabled, so a vhost that exists only in sites-available is not rendered
    // again.
    const std::vector<std::string> hosts = enabledLinkedVhostHosts(kind.prefix);
    if (hosts.empty()) return;
    auto applied = nginx::applyWebserverChange(
        cfg, fmt::format("rerender-{}", kind.name), [&]() -> Result<void> {
            for (const std::string& host : hosts) {
                const std::string fileName = linkedVhostFileName(kind, host);
                // A file of that name that a customer's site holds is the customer's, not ours.
                if (auto claimed = checkLinkedVhostClaim(cfg, fileName, host, false); !claimed) {
                    logWarn(fmt::format("rerender {} vhost skipped", kind.name),
                            {{"host", host}, {"error", claimed.error()}});
                    // Skips this host alone; ending the change with an error would undo the other
                    // hosts' new texts as well.
                    continue;
                }
                // Called before the file is overwritten, so the callback can still read the old
                // text under this file name.
                auto text = render(host, fileName);
                // One failure gives up the whole run: with hosts a, b and c and an error at b, the
                // new text of a is rolled back and c is never rendered.
                if (!text) return std::unexpected(text.error());
                // Only the sites-available file is written; the entry in sites-enabled stays as it
                // is.
                if (auto written = fs::writeFile(availableVhostPath(fileName), *text,
                                                 {.mode = 0644, .keepExisting = true});
                    !written) {
                    return std::unexpected(written.error());
                }
            }
            return {};
        });
    if (!applied) {
        logWarn(fmt::format("rerender {} vhosts failed (rolled back)", kind.name),
                {{"error", applied.error()}});
    }
}

}  // namespace tamrel::mailsvc
