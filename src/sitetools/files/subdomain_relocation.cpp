// POST /api/v1/filemanager/relocate-subdomain: a stray subdomain directory that stands in
// /var/www/customers beside the homes is moved to <home>/subdomains/<label> of its customer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/exec/run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/group_id.hpp"
#include "core/host/linux_user.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view customersBase = "/var/www/customers";

struct relocateSubdomainRequest {
    std::string ParentUser;
    std::string Label;

    static constexpr auto fields() {
        using R = relocateSubdomainRequest;
        return std::tuple{requiredField("parent_user", &R::ParentUser),
                          requiredField("label", &R::Label)};
    }
};

void answerSkipped(http::Context& ctx, std::string_view message, std::string_view reason) {
    ctx.envelope(200, Json{{"relocated", false}, {"reason", reason}}, nullptr, message);
}

// True when the directory at `relative` below `dirFd` can be read and holds an entry.
bool populated(int dirFd, const std::string& relative) {
    int fd = ::openat(dirFd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (dirent* item = ::readdir(dir)) {
        std::string_view name = item->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The parent's "subdomains" directory, opened without following a link. A new one belongs to
// the customer with the web server's group, so the document roots below it can be served.
Result<fs::UniqueFd> prepareSubdomainsDir(int homeFd, const std::string& path,
                                          fs::Ownership owner) {
    bool created = ::mkdirat(homeFd, "subdomains", 0750) == 0;
    if (!created && errno != EEXIST) return std::unexpected(fs::sysError("mkdir", path, errno));
    fs::UniqueFd fd(::openat(homeFd, "subdomains", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno == ENOTDIR ? ELOOP : errno));
    if (created) {
        if (::fchownat(fd.get(), "", owner.uid, owner.gid, AT_EMPTY_PATH) != 0) {
            return std::unexpected(fs::sysError("chown", path, errno));
        }
        if (auto ok = fs::setModeOfHandle(fd.get(), path, 0750); !ok)
            return std::unexpected(ok.error());
    }
    return fd;
}

// The copy for a move across file systems. The target directory is made and held open here,
// and cp writes through that handle's /proc entry: had the customer swapped their "subdomains"
// for a link meanwhile, the copy would still land in the directory made for it.
Result<exec::RunResult> copyInto(int subdomainsFd, const std::string& label,
                                 const std::string& stray) {
    if (::mkdirat(subdomainsFd, label.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", label, errno));
    }
    fs::UniqueFd target(
        ::openat(subdomainsFd, label.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) return std::unexpected(fs::sysError("open", label, errno));
    std::string through = fmt::format("/proc/{}/fd/{}/", ::getpid(), target.get());
    return exec::run({"cp", "-a", stray + "/.", through}, {.capture = exec::Capture::combined});
}

}  // namespace

void FileManagerHandler::RelocateSubdomain(http::Context& ctx) const {
    auto request = ctx.bindJson<relocateSubdomainRequest>();
    if (!request) return ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
    const std::string& parent = request->ParentUser;
    const std::string& label = request->Label;
    if (!patterns::matches(patterns::customerUsernamePattern(), parent) ||
        !patterns::matches(patterns::subdomainLabelPattern(), label)) {
        return ctx.envelope(400, nullptr, "invalid identifier",
                            "Ungültiger Parent-User oder Label");
    }
    auto account = customer::requireManagedCustomer(parent, customersBase);
    if (!account) {
        if (errorIs(account.error(), ErrorCode::notFound)) {
            return ctx.envelope(400, nullptr, "parent user not found",
                                "Parent-User existiert nicht");
        }
        return ctx.envelope(400, nullptr, account.error().text(),
                            "Ungültiger Parent-User oder Label");
    }
    if (host::linuxUserExists(label)) {
        return answerSkipped(ctx, "übersprungen", "label is a real linux user — left untouched");
    }

    const std::string base(customersBase);
    const std::string stray = base + "/" + label;
    const std::string home = base + "/" + parent;
    const std::string target = home + "/subdomains/" + label;
    fs::UniqueFd baseFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // The stray entry itself: a link there is no stray directory.
    if (!baseFd || ::fstatat(baseFd.get(), label.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return answerSkipped(ctx, "nichts zu tun", "no stray top-level directory");
    }
    if (st.st_uid != 0) {
        return answerSkipped(ctx, "übersprungen", "orphan not root-owned — left untouched");
    }
    // The home is the customer's and is never made here.
    fs::UniqueFd homeFd(
        ::openat(baseFd.get(), parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (homeFd && populated(homeFd.get(), "subdomains/" + label)) {
        return answerSkipped(ctx, "bereits vorhanden", "target docroot already populated");
    }
    const char* prepareFailed = "subdomains-Verzeichnis konnte nicht angelegt werden";
    if (!homeFd) {
        return ctx.envelope(500, nullptr, fs::sysError("open", home, errno).text(), prepareFailed);
    }
    gid_t webGroup = host::groupId("www-data").value_or((*account)->gid);
    fs::Ownership owner{.uid = (*account)->uid, .gid = webGroup};
    auto subdomains = prepareSubdomainsDir(homeFd.get(), home + "/subdomains", owner);
    if (!subdomains) return ctx.envelope(500, nullptr, subdomains.error().text(), prepareFailed);
    (void)::unlinkat(subdomains->get(), label.c_str(), AT_REMOVEDIR);

    if (::renameat(baseFd.get(), label.c_str(), subdomains->get(), label.c_str()) != 0) {
        auto copied = copyInto(subdomains->get(), label, stray);
        if (!copied || !copied->ok()) {
            std::string why = copied ? fmt::format("{}: {}", copied->failure().text(), copied->out)
                                     : copied.error().text();
            return ctx.envelope(500, nullptr, why, "Verschieben fehlgeschlagen");
        }
        (void)fs::removeEntryAt(baseFd.get(), label, stray);
    }
    // Owner and mode through handles beneath the home: nothing below it is followed.
    (void)fs::chownTreeBeneath(home, target, owner);
    (void)fs::setOwnerModeBeneath(home, target, std::nullopt, 0710);
    ctx.envelope(200, Json{{"relocated", true}, {"from", stray}, {"to", target}}, nullptr,
                 "Subdomain-Verzeichnis verschoben");
}

}  // namespace tamrel::sitetools
