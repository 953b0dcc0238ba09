#include "sitetools/webconf/nginx_compression.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/fs/file_exists.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "sitetools/webconf/directive_takeover.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

bool seedNginxCompression(const NginxConfLock&) {
    if (!fs::fileExists(nginx::mainConf()) || fs::fileExists(nginx::globalsConf())) return false;
    if (auto written = fs::writeFile(nginx::globalsConf(), seedGlobalsText(), {.mode = 0644});
        !written) {
        logWarn("nginx compression: could not write globals config",
                {{"path", nginx::globalsConf()}, {"error", written.error()}});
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
            if (::unlink(nginx::globalsConf()) != 0 && errno != ENOENT) {
                logError("nginx compression: could not remove globals config",
                         {{"error", fs::sysError("remove", nginx::globalsConf(), errno)}});
            }
            return;
        }
    }
    if (exec::CheckedRun reloaded = systemd::reload("nginx"); !reloaded.ok()) {
        logWarn("nginx compression: reload failed",
                {{"error", reloaded.error()}, {"output", reloaded.said()}});
        return;
    }
    logInfo("nginx compression enabled", {{"path", nginx::globalsConf()}});
}

}  // namespace tamrel::sitetools
