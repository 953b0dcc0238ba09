/*
 * Confines Rspamd's controller to a unix socket and queries it there. Writing the settings reports
 * whether the text changed, and that answer decides the rest: only on a change is the stored
 * dynamic configuration renamed and a restart called for. configureMailGateway does that restart
 * itself, while ensureRspamdControllerClosed includes it.
 */
#include "mailsvc/gateway/rspamd_controller.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/sys_error.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc {

std::string rspamdControllerText() {
    // override.d replaces the package's section whole: its password and trusted addresses go.
    return "# Managed by tamrel Sitedesk — Rspamd's controller answers root only, on its socket\n"
           "count = 1;\n"
           "bind_socket = \"" +
           std::string(rspamdControllerSocket) +
           " mode=0600\";\n"
           "static_dir = \"${WWWDIR}\";\n";
}

bool writeRspamdControllerSettings() {
    // The chmod undoes what the umask took from a directory just made; one that already existed
    // keeps its mode.
    if (::mkdir(rspamdSettingsIncludeDir, 0755) == 0) ::chmod(rspamdSettingsIncludeDir, 0755);
    // Three outcomes: an error, false when the file already held this text, true when it was
    // written.
    auto written = fs::writeIfChanged(rspamdControllerInc, rspamdControllerText(), 0644);
    if (!written) {
        logWarn("cannot write rspamd controller settings", {{"error", written.error()}});
        return false;
    }
    if (*written) logInfo("rspamd controller limited to root", {{"file", rspamdControllerInc}});
    return *written;
}

bool closeRspamdController() {
    struct stat st {};
    if (::stat(rspamdDir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Also stops here when the text was already in place, so later runs leave rspamdDynamicConf
    // where it is.
    if (!writeRspamdControllerSettings()) return false;
    if (::lstat(rspamdDynamicConf, &st) == 0) {
        // The seconds in the name keep a later run from overwriting an earlier copy.
        const std::string aside = fmt::format("{}.open-controller-{}", rspamdDynamicConf,
                                              static_cast<long long>(::time(nullptr)));
        if (::rename(rspamdDynamicConf, aside.c_str()) == 0) {
            logWarn("rspamd settings changed through its open controller set aside",
                    {{"kept_as", aside}});
        } else {
            logWarn("cannot set aside rspamd settings changed through its open controller",
                    {{"error", fs::sysError("rename", rspamdDynamicConf, errno)}});
        }
    }
    // True even when the rename failed, since the new listener still needs a restart.
    return true;
}

void ensureRspamdControllerClosed() {
    // systemd is asked only after a change. A stopped Rspamd is not started; it reads the new
    // settings at its next start.
    if (!closeRspamdController() || !systemd::isActiveOrReloading("rspamd")) return;
    if (auto restarted = systemd::restart("rspamd"); !restarted.ok()) {
        logWarn("restart rspamd failed after closing its controller",
                {{"error", restarted.error()}});
    }
}

// The connection goes to the socket, so "localhost" only completes the URL. `path` is appended as
// it stands and must begin with "/".
Result<FetchedBody> askRspamdController(const std::string& path, std::size_t limit,
                                        const TransferStop& stop) {
    return fetchBodyOverSocket(rspamdControllerSocket, "http://localhost" + path, limit, stop);
}

}  // namespace tamrel::mailsvc
