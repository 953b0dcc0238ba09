#include "roles/apt_keyring.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/apt/apt_paths.hpp"
#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"

namespace tamrel::roles {

namespace {

// A signing key is a few kilobytes; anything far larger is not one.
constexpr std::size_t signingKeyLimit = 1 << 20;

}  // namespace

Result<std::string> fetchDearmoredKey(const std::string& url) {
    // Downloaded by the agent itself and handed to gpg on its input: no shell, and the URL never
    // reaches a command line.
    auto fetched =
        fetchBody(url, signingKeyLimit,
                  {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20)});
    if (!fetched) return std::unexpected(fetched.error());
    if (fetched->status != 200) return failf("fetch {}: HTTP status {}", url, fetched->status);
    if (fetched->cut) return failf("fetch {}: key larger than {} bytes", url, signingKeyLimit);
    exec::CheckedRun dearmored =
        exec::runChecked({"gpg", "--batch", "--no-options", "--dearmor"},
                         {.input = fetched->body, .capture = exec::Capture::separate});
    if (!dearmored.ok()) return failf("gpg --dearmor {}: {}", url, dearmored.failure->text());
    if (dearmored.result.out.empty()) return failf("empty key from {}", url);
    return dearmored.result.out;
}

Result<bool> writeAptKeyring(const std::string& path, const std::string& keyring) {
    if (::mkdir(apt::keyringsDir(), 0755) != 0 && errno != EEXIST) {
        return failf("mkdir {}: {}", apt::keyringsDir(), std::strerror(errno));
    }
    return fs::writeIfChanged(path, keyring, 0644);
}

}  // namespace tamrel::roles
