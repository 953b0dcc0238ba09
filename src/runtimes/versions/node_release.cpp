/*
 * Installs and removes Node.js trees, one directory per major. An installation picks the version
 * from the release index, looks up its archive's digest, downloads under that digest, unpacks
 * beside the target and renames the result into place. Installation and removal of a major take
 * the same keyed lock, since they work on the same target. Errors return as results, while a tree
 * that cannot be cleaned up is only logged.
 */
#include "runtimes/versions/node_release.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/download/download_verified.hpp"
#include "core/download/fetch_body.hpp"
#include "core/fs/sys_error.hpp"
#include "core/json/json.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/versions/runtime_versions.hpp"
#include "runtimes/versions/tar_extract.hpp"

namespace tamrel::runtimes {

namespace {

// 8 << 20 is 8388608 bytes; the decode error in latestNodeVersion names 8 MiB in words, so the two
// must change together.
constexpr std::size_t indexLimit = 8 << 20;
constexpr std::size_t shasumsLimit = 1 << 20;

// Two installations of one major would share its .tmp directory and archive; a removal during
// an installation would be undone by its swap.
KeyedLocks& nodeInstallLocks() {
    static KeyedLocks locks;
    return locks;
}

std::string withoutTrailingSlashes(std::string origin) {
    while (origin.ends_with('/')) origin.pop_back();
    return origin;
}

// Makes the runtime directories (0755, so customers' applications can run what they hold).
Result<void> ensureNodeRoot() {
    std::string path;
    // The path grows by one part per turn (/opt, then /opt/tamrel), so each parent exists before
    // its child; EEXIST counts as success because later installations find them all.
    for (std::string_view part : {"/opt", "/tamrel", "/runtimes", "/node"}) {
        path += part;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", path, errno));
        }
    }
    return {};
}

void removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) logWarn("node runtime: remove failed", {{"path", path}, {"error", ec.message()}});
}

// Puts the unpacked tree in the target's place. An earlier tree is exchanged with it in one step,
// so there is no moment without a runtime, and a failure leaves the earlier tree where it was.
Result<void> swapIn(const std::string& unpacked, const std::string& target) {
    // lstat also counts a symbolic link as present. The exchange needs both names to exist, and
    // the other flag makes the rename fail rather than replace a target that appeared after this
    // check.
    struct stat st {};
    bool present = ::lstat(target.c_str(), &st) == 0;
    int rc =
        present
            ? ::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
            : ::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0) return wrap("install node", fs::sysError("rename", target, errno));
    return {};
}

}  // namespace

Result<std::string> latestNodeVersion(const std::string& origin, const std::string& major,
                                      const TransferStop& stop) {
    auto fetched = fetchBody(withoutTrailingSlashes(origin) + "/dist/index.json", indexLimit, stop);
    if (!fetched) return wrap("node index", fetched.error());
    // With exceptions off, bad JSON gives a discarded value; a list cut at the limit ends up there
    // too, hence the choice of message below.
    Json index = Json::parse(fetched->body, nullptr, false);
    if (index.is_discarded() || !index.is_array()) {
        return fail(fetched->cut ? "node index decode: index larger than 8 MiB"
                                 : "node index decode: not a JSON list of releases");
    }
    for (const Json& release : index) {
        if (!release.is_object()) continue;
        auto version = release.find("version");
        if (version == release.end() || !version->is_string()) continue;
        const std::string& text = version->get_ref<const std::string&>();
        // Stopping at the first match relies on the order of the index; no versions are compared.
        if (nodeMajorOf(text) == major) return text;
    }
    return failf("no Node {} release found", major);
}

std::string digestListed(std::string_view shasums, std::string_view file) {
    while (!shasums.empty()) {
        size_t end = shasums.find('\n');
        std::string_view line = text::trimSpace(shasums.substr(0, end));
        shasums = end == std::string_view::npos ? std::string_view{} : shasums.substr(end + 1);
        // A line is the digest, two spaces and the name; the whole remainder must equal `file`, so
        // a longer name that merely begins with it does not match.
        size_t gap = line.find("  ");
        if (gap != std::string_view::npos && line.substr(gap + 2) == file) {
            return std::string(line.substr(0, gap));
        }
    }
    return {};
}

Result<void> installNodeBinary(const std::string& origin, const std::string& major,
                               const TransferStop& stop) {
    // Held until return, so the version lookup, the download and the swap of one major cannot
    // interleave with its removal.
    KeyedLocks::Guard serialised = nodeInstallLocks().lock(major);
    auto version = latestNodeVersion(origin, major, stop);
    if (!version) return std::unexpected(version.error());

    std::string releaseDir = withoutTrailingSlashes(origin) + "/dist/" + *version + "/";
    std::string archiveName = "node-" + *version + "-linux-x64.tar.gz";
    auto shasums = fetchBody(releaseDir + "SHASUMS256.txt", shasumsLimit, stop);
    if (!shasums) return wrap("download node", shasums.error());
    // Without this check an error page would be searched for the digest and reported as an
    // unlisted archive.
    if (shasums->status != 200) return failf("download node: HTTP {}", shasums->status);
    std::string digest = digestListed(shasums->body, archiveName);
    if (digest.empty()) {
        return failf("download node: {} is not listed in SHASUMS256.txt", archiveName);
    }

    if (auto made = ensureNodeRoot(); !made) return made;
    std::string target = std::string(nodeRuntimeRoot) + "/" + major;
    std::string archivePath = target + ".tar.gz";
    std::string unpacked = target + ".tmp";
    if (auto got = downloadVerified(releaseDir + archiveName, archivePath, digest, 0600, stop);
        !got) {
        return wrap("download node", got.error());
    }
    // An interrupted earlier run may have left this directory; mkdir would then fail with EEXIST.
    removeTree(unpacked);
    Result<void> installed;
    if (::mkdir(unpacked.c_str(), 0755) != 0) {
        installed = std::unexpected(fs::sysError("mkdir", unpacked, errno));
    } else {
        installed = extractTarGzStrip(archivePath, unpacked, "node-" + *version + "-linux-x64/");
        if (installed) installed = swapIn(unpacked, target);
    }
    ::unlink(archivePath.c_str());
    // After the swap the .tmp directory holds the earlier tree; after a failure, the partial one.
    removeTree(unpacked);
    if (installed) logInfo("node runtime installed", {{"major", major}, {"version", *version}});
    return installed;
}

Result<void> removeNodeMajor(const std::string& major) {
    KeyedLocks::Guard serialised = nodeInstallLocks().lock(major);
    std::string dir = std::string(nodeRuntimeRoot) + "/" + major;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // A missing directory is no error for remove_all, so removing a major that is not installed
    // succeeds.
    if (ec) return failf("remove {}: {}", dir, ec.message());
    return {};
}

}  // namespace tamrel::runtimes
