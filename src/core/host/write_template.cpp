/*
 * Renders a template completely in memory and only then opens the target, so a render error comes
 * before any change to the file.
 */
#include "core/host/write_template.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"

namespace tamrel {

namespace {

// The exclusive open tells a new file from an existing one, so that fchmod touches only the new.
Result<void> writeInPlace(const std::string& path, std::string_view content) {
    fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (fd) {
        // The umask must not narrow the mode of a new file.
        if (::fchmod(fd.get(), 0640) != 0)
            return std::unexpected(fs::sysError("chmod", path, errno));
    } else if (errno == EEXIST) {
        fd.reset(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    }
    // Catches a failed second open and a first one that failed for a reason other than EEXIST.
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    if (auto ok = fs::writeAll(fd.get(), content, path); !ok) return ok;
    // Closed by hand because some file systems report a failed write only at close; release()
    // prevents a second close by the UniqueFd.
    if (::close(fd.release()) != 0) return std::unexpected(fs::sysError("close", path, errno));
    return {};
}

}  // namespace

Result<void> writeTemplate(const tmpl::Template& tmpl, const std::string& path, const Json& data) {
    auto rendered = tmpl.render(data);
    if (!rendered) return wrapf(rendered.error(), "render template to {}: {}", path);
    if (auto ok = writeInPlace(path, *rendered); !ok) {
        return wrapf(ok.error(), "write file {}: {}", path);
    }
    return {};
}

}  // namespace tamrel
