/*
 * Ties an installation directory to the customer who owns it and opens files on that customer's
 * behalf. A request's path is first resolved to a directory, and joomlaSiteAt then derives user
 * and home from it. The file functions take the resulting site and use its home as the boundary
 * for what they open.
 */
#include "joomla/site/joomla_site.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/customer/install_path.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/patterns/patterns.hpp"
#include "wordpress/site/wp_paths.hpp"

namespace tamrel::joomla {

Result<std::string> resolveJoomlaPath(std::string_view webRoot, std::string_view user,
                                      std::string_view documentRoot, std::string_view joomlaPath) {
    return customer::resolveInstallPath(
        webRoot, user, documentRoot, joomlaPath,
        {.key = "joomla_path", .segment = patterns::joomlaPathSegmentPattern()});
}

Result<JoomlaSite> joomlaSiteAt(std::string_view webRoot, const std::string& dir) {
    std::string user = wordpress::userFromPath(webRoot, dir);
    if (user.empty()) return fail("no customer owns " + dir, ErrorCode::invalidInput);
    auto managed = customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    // Has to be computed before the user name is moved into the site below.
    std::string home = customer::managedCustomerHome(webRoot, user);
    return JoomlaSite{.dir = dir, .user = std::move(user), .home = std::move(home)};
}

std::string joomlaFile(const JoomlaSite& site, std::string_view relative) {
    return site.dir + "/" + std::string(relative);
}

Result<std::string> readJoomlaFile(const JoomlaSite& site, std::string_view relative) {
    return fs::readCustomerFile(site.home, joomlaFile(site, relative));
}

Result<fs::UniqueFd> openJoomlaDir(const JoomlaSite& site) {
    return fs::openPathBeneath(site.home, site.dir, O_PATH | O_DIRECTORY);
}

Result<fs::UniqueFd> openCustomerRegularFile(const JoomlaSite& site, const std::string& path) {
    std::string clean = fs::cleanPath(path);
    // The added slash keeps a sibling out: with the home /srv/anna, the path /srv/anna2/x must not
    // match.
    if (clean.starts_with(site.home + "/")) {
        // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type is checked on the
        // open handle, so the file tested is the very one returned, whatever happens to the path
        // meanwhile.
        auto fd = fs::openPathBeneath(site.home, clean, O_RDONLY | O_NONBLOCK);
        struct stat st {};
        if (fd && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode)) return std::move(*fd);
    }
    return fail(path + ": not a regular file inside the home", ErrorCode::notFound);
}

}  // namespace tamrel::joomla
