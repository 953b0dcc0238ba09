#include "mailsvc/gateway/rspamd_controller.hpp"

#include <sys/stat.h>

#include "core/fs/atomic_write.hpp"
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
    if (::mkdir(rspamdSettingsIncludeDir, 0755) == 0) ::chmod(rspamdSettingsIncludeDir, 0755);
    auto written = fs::writeIfChanged(rspamdControllerInc, rspamdControllerText(), 0644);
    if (!written) {
        logWarn("cannot write rspamd controller settings", {{"error", written.error()}});
        return false;
    }
    if (*written) logInfo("rspamd controller limited to root", {{"file", rspamdControllerInc}});
    return *written;
}

void ensureRspamdControllerClosed() {
    struct stat st {};
    if (::stat(rspamdDir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!writeRspamdControllerSettings() || !systemd::isActiveOrReloading("rspamd")) return;
    if (auto restarted = systemd::restart("rspamd"); !restarted.ok()) {
        logWarn("restart rspamd failed after closing its controller",
                {{"error", restarted.error()}});
    }
}

Result<FetchedBody> askRspamdController(const std::string& path, std::size_t limit,
                                        const TransferStop& stop) {
    return fetchBodyOverSocket(rspamdControllerSocket, "http://localhost" + path, limit, stop);
}

}  // namespace tamrel::mailsvc
