#pragma once

#include <mutex>

namespace tamrel::mail {

// Serialises every change of the mail files (mail_paths.hpp), Maildir homes included, from the
// snapshot to the last follow-up step, so that no change interleaves with another or restores
// over it. Not re-entrant: helpers called under it never take it again. Whoever also needs a
// service's configuration lock (core/postfix, core/dovecot) takes this one first, never the
// other way round.
extern std::mutex mailFileLock;

}  // namespace tamrel::mail
