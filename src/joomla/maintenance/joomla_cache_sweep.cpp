#include "joomla/maintenance/joomla_cache_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <vector>

#include "core/fs/remove_beneath.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "joomla/site/joomla_cli.hpp"

namespace tamrel::joomla {

namespace {

// Empties the cache directory `relative` of the installation: every entry directly inside,
// with everything below it, but "index.html" and ".htaccess". Through handles only: a cache
// that is a link, or links inside it, are never followed.
void sweepJoomlaCacheDir(const JoomlaSite& site, int installFd, std::string_view relative) {
    auto held = fs::openDirAt(installFd, relative, site.dir);
    if (!held) return;
    DIR* dir = ::fdopendir(::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == "index.html" || name == ".htaccess") continue;
        names.emplace_back(name);
    }
    const std::string dirPath = joomlaFile(site, relative);
    for (const std::string& name : names) {
        (void)fs::removeEntryAt(::dirfd(dir), name, dirPath + "/" + name);
    }
    ::closedir(dir);
}

}  // namespace

JoomlaCommandOutput cleanJoomlaCache(const JoomlaSite& site) {
    JoomlaCommandOutput done;
    if (auto cleaned = joomlaCLI(site, {"cache:clean"})) {
        done.output = std::move(*cleaned);
    } else {
        if (auto dir = openJoomlaDir(site)) {
            for (std::string_view cache : {"cache", "administrator/cache"}) {
                sweepJoomlaCacheDir(site, dir->get(), cache);
            }
        }
        done.output = "Cache-Verzeichnisse manuell bereinigt";
    }
    logInfo("joomla cache cleaned", {{"path", site.dir}});
    return done;
}

}  // namespace tamrel::joomla
