/*
 * Takes one view down in a fixed order: unit, leftover mount, mount point. A failed step is logged
 * or ignored and the next one still runs.
 */
#include "ftp/master_views/master_ftp_view_removal.hpp"

#include <unistd.h>

#include "core/log/log.hpp"
#include "ftp/master_views/bindfs_mounts.hpp"
#include "ftp/master_views/master_ftp_units.hpp"

namespace tamrel::ftp {

void removeMasterFTPView(const std::string& mountPoint, bool mounted,
                         std::string_view unmountWarning, const MasterFTPPaths& paths) {
    if (auto removed = removeMasterFTPMountUnit(mountPoint, paths.units); !removed) {
        logWarn("master-ftp: remove mount unit failed",
                {{"mp", mountPoint}, {"error", removed.error()}});
    }
    // The table is read again here because removing the unit normally unmounts the view already.
    if (mounted && stillMounted(mountPoint, paths.mounts)) {
        if (auto unmounted = unmountBindfs(mountPoint); !unmounted) {
            logWarn(unmountWarning, {{"mp", mountPoint}, {"error", unmounted.error()}});
        }
    }
    ::rmdir(mountPoint.c_str());  // only when empty: nothing of the site is ever removed
}

}  // namespace tamrel::ftp
