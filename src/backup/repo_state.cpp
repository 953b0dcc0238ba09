/*
 * Derives the names under which a repository's prune state is stored. The repository address is
 * hashed into a key, and the key names the stamp and error files in one shared directory.
 */
#include "backup/repo_state.hpp"

#include <openssl/evp.h>

#include <iterator>

#include <fmt/format.h>

#include "backup/path_join.hpp"

namespace tamrel::backup {

namespace {

constexpr std::string_view repositoryEntry = "RESTIC_REPOSITORY=";

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        // Two digits for each byte, so 0x0a gives "0a" and the key's length is fixed.
        fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    }
    return hex;
}

}  // namespace

std::optional<std::string> repoKey(const ResticEnv& env) {
    for (const std::string& entry : env) {
        if (!entry.starts_with(repositoryEntry)) continue;
        std::string_view address = std::string_view(entry).substr(repositoryEntry.size());
        // The first matching entry decides: if its value is empty, later entries are not
        // consulted.
        if (address.empty()) return std::nullopt;
        // Hashing turns an address with slashes and colons into something that can serve as a file
        // name.
        return sha256Hex(address);
    }
    return std::nullopt;
}

std::string pruneStateDir(const Config& cfg) {
    return joinPaths({cfg.backupLocalPath, ".prune-stamps"});
}

std::string pruneStampFile(const std::string& stateDir, std::string_view key) {
    return fmt::format("{}/{}.stamp", stateDir, key);
}

std::string pruneErrorFile(const std::string& stateDir, std::string_view key) {
    return fmt::format("{}/{}.prune-error", stateDir, key);
}

}  // namespace tamrel::backup
