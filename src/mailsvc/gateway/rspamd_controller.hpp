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

// Rspamd's own store of what its controller changed (actions, scores); it outranks the files the
// agent writes.
inline constexpr const char* rspamdDynamicConf = "/var/lib/rspamd/rspamd_dynamic";

// On a host with Rspamd's configuration directory: the controller settings written and, when
// that changed them, what the open controller stored moved aside to
// "rspamd_dynamic.open-controller-<unix seconds>" for the operator (logged): it may be any local
// account's doing, and would keep overriding the agent's thresholds. True when the settings
// changed; Rspamd takes them up when it starts again.
bool closeRspamdController();

// closeRspamdController, then Rspamd restarted when it runs: the start-up's convergence of a host
// whose controller still answered everyone.
void ensureRspamdControllerClosed();

// GETs `path` ("/stat") from the controller through its socket, keeping at most `limit` bytes.
Result<FetchedBody> askRspamdController(const std::string& path, std::size_t limit,
                                        const TransferStop& stop = {});

}  // namespace tamrel::mailsvc
