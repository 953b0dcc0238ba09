#include "sitetools/webconf/nginx_compression.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/fs/file_exists.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/systemd/systemctl.hpp"
#include "sitetools/webconf/directive_takeover.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

bool seedNginxCompression(const NginxConfLock&) {
    if (!fs::fileExists(nginxMainConfPath) || fs::fileExists(nginxGlobalsPath)) return false;
    if (auto written = fs::writeFile(nginxGlobalsPath, seedGlobalsText(), {.mode = 0644});
        !written) {
        logWarn("nginx compression: could not write globals config",
                {{"path", nginxGlobalsPath}, {"error", written.error()}});
        return false;
    }
    return true;
}

void EnsureNginxCompression() {
    {
        auto lock = lockNginxConf();
        if (!lock) {
            logWarn("nginx compression: cannot lock nginx.conf", {{"error", lock.error()}});
            return;
        }
        takeOverNginxDirectives(*lock, {"gzip"});
        if (!seedNginxCompression(*lock)) return;
        if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
            logError("nginx compression: seed rejected by nginx -t, removing",
                     {{"error", tested.error()}, {"output", tested.said()}});
            if (::unlink(nginxGlobalsPath) != 0 && errno != ENOENT) {
                logError("nginx compression: could not remove globals config",
                         {{"error", fs::sysError("remove", nginxGlobalsPath, errno)}});
            }
            return;
        }
    }
    if (exec::CheckedRun reloaded = systemd::reload("nginx"); !reloaded.ok()) {
        logWarn("nginx compression: reload failed",
                {{"error", reloaded.error()}, {"output", reloaded.said()}});
        return;
    }
    logInfo("nginx compression enabled", {{"path", nginxGlobalsPath}});
}

}  // namespace tamrel::sitetools
