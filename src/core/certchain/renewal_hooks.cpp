#include "core/certchain/renewal_hooks.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/certchain/renewal_files.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel {

namespace {

constexpr std::string_view temporaryHookDirPrefix = "acme-dns-hooks-";

// The key and the value of a "key = value" line; nothing for other lines.
std::optional<ManualRenewalHook> hookOfLine(std::string_view line) {
    line = text::trimSpace(line);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = text::trimSpace(line.substr(0, eq));
    if (key != "manual_auth_hook" && key != "manual_cleanup_hook") return std::nullopt;
    std::string_view value = text::trimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return ManualRenewalHook{std::string(key), std::string(value)};
}

bool inTemporaryHookDir(const std::string& program) {
    return fs::baseName(fs::parentDir(program)).starts_with(temporaryHookDirPrefix);
}

bool rootOnlyEntry(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::vector<ManualRenewalHook> manualRenewalHooks(std::string_view renewalText) {
    std::vector<ManualRenewalHook> hooks;
    for (std::string_view line : text::splitOn(renewalText, '\n')) {
        if (auto hook = hookOfLine(line)) hooks.push_back(std::move(*hook));
    }
    return hooks;
}

std::string hookProgram(std::string_view command) {
    auto words = text::splitFields(command, " \t");
    return words.empty() ? std::string() : std::string(words.front());
}

bool isRootOnlyPath(const std::string& path) {
    if (!path.starts_with('/')) return false;
    struct stat st {};
    if (::lstat("/", &st) != 0 || !rootOnlyEntry(st)) return false;
    const auto parts = text::splitFields(path, "/");
    std::string walked;
    std::string existing = "/";
    bool linked = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        walked.append("/").append(parts[i]);
        if (::lstat(walked.c_str(), &st) != 0) {
            // Only root can make what is missing below a root-only directory.
            if (errno == ENOENT) break;
            return false;
        }
        existing = walked;
        if (st.st_uid != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            linked = true;
            continue;
        }
        const bool last = i + 1 == parts.size();
        if (!last && !S_ISDIR(st.st_mode)) return false;
        if (!rootOnlyEntry(st)) return false;
    }
    if (!linked) return true;
    // A link belonging to root in a root-only directory stays as it is; where it leads must be
    // root-only as well.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(existing.c_str(), nullptr),
                                                     &std::free);
    if (!real) return false;
    return isRootOnlyPath(real.get());
}

std::optional<std::string> replaceableManualHook(std::string_view renewalText) {
    for (const ManualRenewalHook& hook : manualRenewalHooks(renewalText)) {
        std::string program = hookProgram(hook.command);
        if (!isRootOnlyPath(program)) return program;
    }
    return std::nullopt;
}

std::optional<std::string> dropTemporaryHookLines(std::string_view renewalText) {
    std::string kept;
    kept.reserve(renewalText.size());
    bool dropped = false;
    const auto lines = text::splitOn(renewalText, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        auto hook = hookOfLine(lines[i]);
        if (hook && inTemporaryHookDir(hookProgram(hook->command))) {
            dropped = true;
            continue;
        }
        kept.append(lines[i]);
        if (i + 1 < lines.size()) kept.push_back('\n');
    }
    if (!dropped) return std::nullopt;
    return kept;
}

void cleanupTemporaryRenewalHooks() {
    for (const std::string& path : renewalFilePaths()) {
        auto text = fs::readFile(path);
        if (!text) continue;
        auto cleaned = dropTemporaryHookLines(*text);
        if (!cleaned) continue;
        if (auto ok = rewriteRenewalFile(path, *cleaned); !ok) {
            logWarn("renewal hooks in a temporary directory could not be removed",
                    {{"file", path}, {"error", ok.error().text()}});
            continue;
        }
        logWarn(
            "renewal hooks in a temporary directory removed: the certificate renews again once "
            "it is obtained anew",
            {{"file", path}});
    }
}

}  // namespace tamrel
