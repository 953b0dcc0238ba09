#include "joomla/installation/joomla_core_removal.hpp"

#include <fcntl.h>

#include <array>

#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"

namespace tamrel::joomla {

namespace {

// What a Joomla installation consists of; everything else in the directory (robots.txt, the
// customer's own files) stays.
constexpr std::array<const char*, 16> joomlaCoreDirs = {
    "administrator", "api",          "cache",     "cli",     "components", "images",
    "includes",      "installation", "language",  "layouts", "libraries",  "media",
    "modules",       "plugins",      "templates", "tmp"};
constexpr std::array<const char*, 8> joomlaCoreFiles = {
    "configuration.php", "index.php",  "htaccess.txt",    "web.config.txt",
    "LICENSE.txt",       "README.txt", "robots.txt.dist", ".htaccess"};

}  // namespace

// Each entry is removed without following a link below it: a link the customer placed on the way
// or in the tree never leads root's removal out of the home.
void removeJoomlaCore(const JoomlaSite& site) {
    auto dirFd = fs::openPathBeneath(site.home, site.dir, O_RDONLY | O_DIRECTORY);
    if (!dirFd && errorIs(dirFd.error(), ErrorCode::notFound)) return;
    auto removeEach = [&](const auto& names, const char* message, const char* key) {
        for (const char* name : names) {
            std::string path = joomlaFile(site, name);
            Result<void> removed = dirFd ? fs::removeEntryAt(dirFd->get(), name, path)
                                         : std::unexpected(dirFd.error());
            if (!removed) logWarn(message, {{key, path}, {"error", removed.error()}});
        }
    };
    removeEach(joomlaCoreDirs, "failed to remove joomla dir", "dir");
    removeEach(joomlaCoreFiles, "failed to remove joomla file", "file");
}

}  // namespace tamrel::joomla
