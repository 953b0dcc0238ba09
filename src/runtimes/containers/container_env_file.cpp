/*
 * Creates the file through an open handle of the customer's runtime directory and keeps that
 * handle, so the removal hits the same directory even if its path has changed meanwhile. The
 * object must outlive the podman command that reads path().
 */
#include "runtimes/containers/container_env_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::runtimes {

Result<ContainerEnvFile> ContainerEnvFile::create(const host::UserAccount& customer,
                                                  const std::vector<std::string>& entries) {
    std::string dirPath = "/run/user/" + std::to_string(customer.uid);
    fs::UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return wrap("write env file", fs::sysError("open", dirPath, errno));
    std::string name = "tamrel-env-" + text::randomHex(8);
    std::string path = dirPath + "/" + name;
    // O_EXCL turns a name already taken into an error instead of writing into a file somebody else
    // made.
    fs::UniqueFd file(::openat(dir.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return wrap("write env file", fs::sysError("create", path, errno));
    // Built before owner and content are set, so each failing return below also unlinks the
    // unfinished file.
    ContainerEnvFile made(std::move(dir), name, path);
    if (::fchown(file.get(), customer.uid, customer.gid) != 0 || ::fchmod(file.get(), 0600) != 0) {
        return wrap("write env file", fs::sysError("chown", path, errno));
    }
    std::string content;
    for (const std::string& entry : entries) content += entry + "\n";
    if (auto written = fs::writeAll(file.get(), content, path); !written) {
        return wrap("write env file", written.error());
    }
    return made;
}

ContainerEnvFile::~ContainerEnvFile() {
    // A moved-from object holds no handle and removes nothing.
    if (dir_) ::unlinkat(dir_.get(), name_.c_str(), 0);
}

}  // namespace tamrel::runtimes
