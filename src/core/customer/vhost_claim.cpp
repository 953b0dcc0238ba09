/*
 * Decides whether a vhost about to be written would take a file or a server name from another
 * customer. checkVhostClaim first judges the claimed files by their present owner, then gathers
 * the vhost files on the host and compares the names they serve with the claimed ones. The two
 * customer queries search the same gathered files with an empty claim. Ownership is read from each
 * file's text, and nothing here writes or locks, so an answer holds only for the moment of the
 * reading.
 */
#include "core/customer/vhost_claim.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/customer/vhost_text.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/linux_user.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::customer {

namespace {

std::unexpected<Error> conflict(std::string text) {
    return std::unexpected(Error(std::move(text)));
}

struct VhostFile {
    std::string path;
    std::string text;
};

// The vhost files to look through, each file once (an enabled link and its target count once).
std::vector<VhostFile> vhostFiles(const Config& cfg, const VhostClaim& claim) {
    std::vector<std::string> enabled = nginx::enabledVhostDirs(cfg);
    // The set drops directories named twice and fixes their order, so with the sorted paths below
    // the same file is reported first on every run.
    std::set<std::string> dirs(enabled.begin(), enabled.end());
    dirs.insert(nginx::sitesAvailableDir());
    for (const std::string& file : claim.files) dirs.insert(fs::parentDir(file));
    std::vector<VhostFile> files;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        std::vector<std::string> paths;
        // With ec given, a directory that is missing or cannot be opened yields no entries instead
        // of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            paths.push_back(entry.path().string());
        }
        std::ranges::sort(paths);
        for (const std::string& path : paths) {
            if (fs::baseName(path).find(".stale-") != std::string_view::npos) continue;
            struct stat st {};
            // stat follows links, so an enabled link and its target share device and inode, and
            // only the path met first is kept. A dangling link fails here and is skipped.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                !seen.insert({st.st_dev, st.st_ino}).second) {
                continue;
            }
            if (auto text = fs::readFile(path)) files.push_back({path, std::move(*text)});
        }
    }
    return files;
}

// The claimed names in the form vhosts are compared in, each with the name as it was given.
std::vector<std::pair<std::string, std::string>> comparableNames(const VhostClaim& claim) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& name : claim.serverNames) {
        std::string lower = lowerDomain(name);
        // "Example.COM." becomes "example.com" for the comparison, while the second half of the
        // pair keeps the spelling given for the error text.
        if (lower.ends_with('.')) lower.pop_back();
        if (!lower.empty()) names.emplace_back(std::move(lower), name);
    }
    return names;
}

Result<void> checkNames(const VhostClaim& claim, const std::vector<VhostFile>& files) {
    const auto wanted = comparableNames(claim);
    for (const VhostFile& file : files) {
        auto owner = vhostFileCustomer(file.text);
        if (!owner || *owner == claim.customer) continue;
        for (const std::string& served : vhostServerNames(file.text)) {
            auto claimed =
                std::ranges::find(wanted, served, &std::pair<std::string, std::string>::first);
            // The account is looked up only after a name matches. The owner is the same for the
            // whole file, so a missing account ends the search of this file and not of the others.
            if (claimed == wanted.end()) continue;
            // A vhost of a customer that is gone is stale: site creation moves it aside.
            if (!host::linuxUserExists(*owner)) break;
            return conflict(
                fmt::format("domain {} is already served by the site of customer {} ({})",
                            claimed->second, *owner, file.path));
        }
    }
    return {};
}

Result<void> checkFile(const VhostClaim& claim, const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts as an existing file; its text
    // cannot be read, it has no owner, and the claim is refused below.
    if (::lstat(path.c_str(), &st) != 0) return {};
    auto text = fs::readFile(path);
    auto owner = text ? vhostFileCustomer(*text) : std::nullopt;
    // For a claim of no customer this already refuses a file that names an owner, so what follows
    // only has to deal with files of none.
    if (owner && *owner != claim.customer) {
        return conflict(fmt::format("vhost file {} belongs to customer {}", path, *owner));
    }
    if (!claim.customer.empty()) {
        if (owner) return {};
        return conflict(fmt::format("vhost file {} was not written by the agent for customer {}",
                                    path, claim.customer));
    }
    const std::string name = claim.serverNames.empty() ? "" : claim.serverNames.front();
    // vhostServesHost is false for an empty name, so a claim with neither customer nor server
    // names cannot replace an existing file.
    if (!owner && text && vhostServesHost(*text, name)) return {};
    return conflict(fmt::format("vhost file {} was not written by the agent for {}", path, name));
}

}  // namespace

Result<void> checkVhostFiles(const VhostClaim& claim) {
    for (const std::string& path : claim.files) {
        if (auto ok = checkFile(claim, path); !ok) return ok;
    }
    return {};
}

bool customerServesName(const Config& cfg, std::string_view customer, std::string_view name) {
    for (const VhostFile& file : vhostFiles(cfg, {})) {
        // A file without an owner gives an empty optional, which equals no customer, not even an
        // empty name.
        if (vhostFileCustomer(file.text) == customer && vhostServesHost(file.text, name)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> customerVhostTexts(const Config& cfg, std::string_view customer) {
    std::vector<std::string> texts;
    for (VhostFile& file : vhostFiles(cfg, {})) {
        if (vhostFileCustomer(file.text) == customer) texts.push_back(std::move(file.text));
    }
    return texts;
}

Result<void> checkVhostClaim(const Config& cfg, const VhostClaim& claim) {
    // The claimed files come first: they are few, and a refusal there saves reading every vhost on
    // the host.
    if (auto ok = checkVhostFiles(claim); !ok) return ok;
    return checkNames(claim, vhostFiles(cfg, claim));
}

}  // namespace tamrel::customer
