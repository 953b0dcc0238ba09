#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::runtimes {

// The environment of a container in a file that only its customer can read, for podman's
// --env-file: values passed as arguments would be readable by every local account in /proc
// while podman runs, and would reach error texts. The file lies in the customer's
// runtime directory "/run/user/<uid>" and is removed when the object goes.
class ContainerEnvFile {
  public:
    // Writes one "NAME=value" entry per line to a new file of a fresh name, created without
    // following links (mode 0600, owned by the customer). Fails with "write env file: <why>".
    static Result<ContainerEnvFile> create(const host::UserAccount& customer,
                                           const std::vector<std::string>& entries);

    ContainerEnvFile(ContainerEnvFile&&) = default;
    ContainerEnvFile& operator=(ContainerEnvFile&&) = delete;
    ~ContainerEnvFile();

    const std::string& path() const { return path_; }

  private:
    ContainerEnvFile(fs::UniqueFd dir, std::string name, std::string path)
        : dir_(std::move(dir)), name_(std::move(name)), path_(std::move(path)) {}

    fs::UniqueFd dir_;
    std::string name_;
    std::string path_;
};

}  // namespace tamrel::runtimes
