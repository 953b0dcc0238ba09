#include "backup/ftp_host_lock.hpp"

#include <fmt/format.h>

#include "core/text/duration_text.hpp"

namespace tamrel::backup {

namespace {

// One holder per FTP host across the process: backups to FTP targets and the prunes of their
// repositories.
KeyedLocks& ftpHostLocks() {
    static KeyedLocks locks;
    return locks;
}

}  // namespace

Result<FtpHostSlot> acquireFTPHostLock(std::stop_token stop, const std::string& host,
                                       std::chrono::milliseconds wait) {
    if (host.empty()) return FtpHostSlot();
    auto guard = ftpHostLocks().lockUntil(host, std::chrono::steady_clock::now() + wait, stop);
    if (guard) return FtpHostSlot(std::move(*guard));
    if (stop.stop_requested()) return fail("cancelled", ErrorCode::cancelled);
    return std::unexpected(
        Error(fmt::format("ftp host {:?} busy: waited {} for a free connection slot", host,
                          text::goDuration(wait)),
              ErrorCode::timeout));
}

}  // namespace tamrel::backup
