#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "core/download/fetch_body.hpp"
#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// Rspamd's controller reads every domain's message history and changes the server-wide actions.
// Debian's package lets it answer any local account on 127.0.0.1:11334 without a password; the
// agent's settings replace that whole section with one listener, a unix socket of mode 0600 that
// Rspamd's own account creates in its runtime directory, so only root (the agent) and Rspamd may
// open it. Rspamd trusts a caller on its socket without a password: there is no secret to keep.
inline constexpr const char* rspamdControllerInc = "/etc/rspamd/override.d/worker-controller.inc";
inline constexpr const char* rspamdControllerSocket = "/run/rspamd/controller.sock";

std::string rspamdControllerText();

// Writes the controller settings unless they hold that text already; makes the override
// directory first. True when the file changed: Rspamd keeps the listeners it has until it is
// restarted (a reload opens the new socket beside the old port). Errors are logged.
bool writeRspamdControllerSettings();

// The settings written, and Rspamd restarted when it runs with other ones: the start-up's
// convergence of a host whose controller still answers everyone.
void ensureRspamdControllerClosed();

// GETs `path` ("/stat") from the controller through its socket, keeping at most `limit` bytes.
Result<FetchedBody> askRspamdController(const std::string& path, std::size_t limit,
                                        const TransferStop& stop = {});

}  // namespace tamrel::mailsvc
