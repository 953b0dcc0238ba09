/*
 * Rewrites one file of a customer's tree through descriptors, not by name. The directory is opened
 * first and held for the later write, the file is opened and read beneath the same home, and the
 * caller's function turns the old text into the new. The result is written through the held
 * directory with the mode and owner the old file had. A failed step, or an edit that gives
 * nothing, ends the call before anything is written.
 */
#include "staging/home/customer_file_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"

namespace tamrel::staging {

Result<void> editCustomerFile(const std::string& home, const std::string& dir,
                              const std::string& name,
                              const std::function<std::optional<std::string>(std::string)>& edit) {
    auto dirFd = fs::openPathBeneath(home, dir, O_PATH | O_DIRECTORY);
    if (!dirFd) return std::unexpected(dirFd.error());
    const std::string path = dir + "/" + name;
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands at the name;
    // readRegularFile then refuses it.
    auto fileFd = fs::openPathBeneath(home, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fileFd) return std::unexpected(fileFd.error());
    struct stat st {};
    // Mode and owner come from the descriptor the text is read from, so they belong to the same
    // file even when the name is swapped meanwhile.
    if (::fstat(fileFd->get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    auto text = fs::readRegularFile(fileFd->get(), path);
    if (!text) return std::unexpected(text.error());
    auto changed = edit(std::move(*text));
    if (!changed) return {};
    return fs::writeFileAt(dirFd->get(), name, *changed,
                           {.mode = static_cast<mode_t>(st.st_mode & 07777),
                            .owner = fs::Ownership{st.st_uid, st.st_gid}},
                           dir);
}

}  // namespace tamrel::staging
