/*
 * Walks the paths in order and asks about ownership only for one that exists, so a name not yet in
 * use is never refused.
 */
#include "sites/vhosts/foreign_vhost.hpp"

#include <unistd.h>

#include "sites/accounts/customer_files.hpp"

namespace tamrel::sites {

std::optional<std::string> foreignVhostFile(std::initializer_list<std::string> paths,
                                            const std::string& user) {
    for (const std::string& path : paths) {
        if (::access(path.c_str(), F_OK) == 0 && !vhostFileBelongsTo(path, user)) return path;
    }
    return std::nullopt;
}

}  // namespace tamrel::sites
