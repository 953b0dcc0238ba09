/*
 * Reads and writes the panel repository's apt source and finds the newest panel version the
 * package index offers. Writing the source first settles which signing key to name, fetching one
 * if needed, and then replaces the whole list with a single line for the wanted channel. The
 * version lookup reads the local index, so after a channel change it is only current once the
 * index has been refreshed.
 */
#include "roles/updates/apt_channel.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/apt_codename.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "roles/apt_keyring.hpp"
#include "roles/updates/detached_run.hpp"
#include "roles/updates/update_paths.hpp"
#include "roles/upstream/upstream_paths.hpp"

namespace tamrel::roles {

namespace {

// A signing key is a few kilobytes; anything far larger is not one.
constexpr std::size_t panelKeyLimit = 1 << 20;

// The bytes are compared as unsigned, since with a signed char every byte above 0x7f would be
// negative and count as a control character.
bool breaksSourceLine(std::string_view value) {
    return value.empty() ||
           std::ranges::any_of(value, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// The repository's key as it serves it, at the default path. Whatever fails shows later as the
// index refresh failing for want of the key.
void fetchPanelKey(const Config& cfg, const std::string& keyPath) {
    ::mkdir(std::filesystem::path(keyPath).parent_path().c_str(), 0755);
    // An answer that is cut off at the limit, empty or not a 200 is dropped, so no partial key
    // reaches the disk.
    auto key = fetchBody(cfg.panelRepositoryURL + "/repository.key", panelKeyLimit);
    if (!key || key->status != 200 || key->cut || key->body.empty()) return;
    // The check against the expected fingerprints comes before the write, so a refused key is
    // never stored under the path the source line names.
    if (auto checked = checkFetchedKey(keyPath, key->body,
                                       expectedKeyFingerprints(cfg.aptKeyFingerprints, "panel"));
        !checked) {
        logError("apt channel: panel repository key refused", {{"error", checked.error()}});
        return;
    }
    (void)fs::writeFile(keyPath, key->body, {.mode = 0644});
}

}  // namespace

std::string topPanelVersionOf(std::string_view madison) {
    std::vector<std::string> versions;
    for (std::string_view line : text::splitOn(madison, '\n')) {
        std::vector<std::string_view> columns = text::splitOn(line, '|');
        // A listing line looks like "name | 1.4.2 | source", so the version is the second column.
        // Lines without a "|", such as the empty one after the last line feed, are skipped.
        if (columns.size() < 2) continue;
        std::string version;
        for (char c : columns[1]) {
            if (c != ' ' && c != '\t') version.push_back(c);
        }
        if (!version.empty()) versions.push_back(std::move(version));
    }
    if (versions.empty()) return "";
    // strverscmp compares runs of digits as numbers, so 1.10.0 ranks above 1.9.0, which a plain
    // text comparison would reverse.
    const std::string& top = *std::ranges::max_element(versions, [](const auto& a, const auto& b) {
        return ::strverscmp(a.c_str(), b.c_str()) < 0;
    });
    // Only the top entry is tested. If it is no panel version the result is empty, even when a
    // lower entry would qualify.
    return isPanelVersion(top) ? top : "";
}

// The exit status is not looked at: a run that prints no usable line gives "" just as an unlisted
// package does.
std::string aptChannelTopVersion(const std::string& package) {
    auto madison = exec::runChecked({"apt-cache", "madison", package},
                                    {.env = exec::agentEnvironment({"LC_ALL=C"})});
    return topPanelVersionOf(madison.result.out);
}

std::string signedByPathOf(std::string_view sourceList) {
    size_t at = sourceList.find("signed-by=");
    if (at == std::string_view::npos) return "";
    std::string_view rest = sourceList.substr(at + std::strlen("signed-by="));
    size_t end = 0;
    // Stops at "]" as well as at a blank, because the option may be the last in its brackets:
    // "[signed-by=/a/k.gpg] https" gives "/a/k.gpg".
    while (end < rest.size() && rest[end] != ']' && static_cast<unsigned char>(rest[end]) > ' ' &&
           rest[end] != 0x7f) {
        ++end;
    }
    return std::string(rest.substr(0, end));
}

std::string panelSourceLine(std::string_view keyPath, std::string_view url,
                            std::string_view codename, std::string_view channel) {
    return fmt::format("deb [signed-by={}] {} {} {}\n", keyPath, url, codename, channel);
}

Result<std::string> writePanelSourceList(const Config& cfg, std::string_view channel,
                                         const PanelSourceFiles& files) {
    std::string keyPath;
    // The key path has to be taken from the old list before that list is overwritten below. An
    // unreadable list leaves it empty and leads to the default key.
    if (auto list = fs::readFile(files.list)) keyPath = signedByPathOf(*list);
    if (keyPath.empty() || !fs::fileExists(keyPath)) {
        // A default key already on disk is reused without a download. The path is named in the
        // source line even if the fetch failed.
        if (!fs::fileExists(files.defaultKey)) fetchPanelKey(cfg, files.defaultKey);
        keyPath = files.defaultKey;
    }
    if (breaksSourceLine(cfg.panelRepositoryURL)) {
        return fail(fmt::format("invalid panel repository URL {:?}", cfg.panelRepositoryURL),
                    ErrorCode::invalidInput);
    }
    std::string line =
        panelSourceLine(keyPath, cfg.panelRepositoryURL, host::aptCodename(), channel);
    if (auto written = fs::writeFile(files.list, line, {.mode = 0644}); !written) {
        return std::unexpected(written.error());
    }
    // Drops the line feed that the file needs but the answer does not carry.
    line.pop_back();
    return line;
}

}  // namespace tamrel::roles
