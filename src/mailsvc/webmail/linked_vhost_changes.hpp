#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

// The nginx transactions that create, remove and re-render the linked vhosts of one kind. The
// kind's name stands in the transaction labels and in the failure and log texts.
struct LinkedVhostKind {
    std::string_view name;
    std::string_view prefix;  // of the file names, "<prefix><host>.conf"
};

inline constexpr LinkedVhostKind webmailVhosts{"webmail", webmailVhostPrefix};
inline constexpr LinkedVhostKind mailHostVhosts{"mailhost", mailHostVhostPrefix};

std::string linkedVhostFileName(const LinkedVhostKind& kind, std::string_view host);

// Writes and enables `text` as the vhost of `host` in the transaction "create-<kind> <host>".
Result<void> createLinkedVhost(const Config& cfg, const LinkedVhostKind& kind,
                               std::string_view host, std::string_view text);

// Removes the vhost of `host` in the transaction "remove-<kind> <host>".
Result<void> removeLinkedVhostOf(const Config& cfg, const LinkedVhostKind& kind,
                                 std::string_view host);

// The text of the vhost of `host` (in the file `fileName`) as it is to be now.
using RenderLinkedVhost =
    std::function<Result<std::string>(const std::string& host, const std::string& fileName)>;

// Renders every enabled vhost of the kind again in one transaction "rerender-<kind>"; none: no
// transaction. A vhost whose files a customer's site claims is skipped with a warning; a failure
// of `render` or of a write rolls all back and is logged.
void rerenderLinkedVhosts(const Config& cfg, const LinkedVhostKind& kind,
                          const RenderLinkedVhost& render);

}  // namespace tamrel::mailsvc
