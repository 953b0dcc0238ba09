/*
 * Finds the manual hook lines of renewal texts, judges whether a hook's program lies on a path
 * only root can change, and removes lines that point into temporary hook directories. hookOfLine
 * is the one parser behind both the listing and the removal, so they agree on what a hook line is.
 * The path test walks from the part fs::trustedAncestor returns to the next entry and follows
 * links by calling itself. The start-up cleanup uses the directory's name alone, not the path
 * test.
 */
#include "core/certchain/renewal_hooks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/certchain/renewal_files.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/owner_mode.hpp"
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
    // The first '=' separates key and value, so a command may itself contain further ones.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = text::trimSpace(line.substr(0, eq));
    if (key != "manual_auth_hook" && key != "manual_cleanup_hook") return std::nullopt;
    std::string_view value = text::trimSpace(line.substr(eq + 1));
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return ManualRenewalHook{std::string(key), std::string(value)};
}

bool inTemporaryHookDir(const std::string& program) {
    // Just the directory directly holding the program counts: "/tmp/acme-dns-hooks-x/auth.sh"
    // matches, "/tmp/acme-dns-hooks-x/bin/auth.sh" does not.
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
    // Words end at blanks and tabs alone; quotes inside the command have no effect here.
    auto words = text::splitFields(command, " \t");
    return words.empty() ? std::string() : std::string(words.front());
}

bool isRootOnlyPath(const std::string& path) {
    // The empty program of an empty command fails here too, so replaceableManualHook returns it as
    // an empty text, which is not the same as nullopt.
    if (!path.starts_with('/')) return false;
    const std::string clean = fs::cleanPath(path);
    const std::string trusted = fs::trustedAncestor(clean, fs::StickyParent::untrusted);
    // What follows the trusted part is made in it, so it must be root's alone as well.
    struct stat st {};
    if (::lstat(trusted.c_str(), &st) != 0 || !rootOnlyEntry(st)) return false;
    if (trusted == clean) return true;

    // Cuts out the first entry after the ancestor. For "/etc/tamrel/acme" with the ancestor
    // "/etc", nameStart is 5 and nameEnd 11, so `next` is "/etc/tamrel". The root "/" already ends
    // in its slash, hence the start at 1.
    const size_t nameStart = trusted == "/" ? 1 : trusted.size() + 1;
    const size_t nameEnd = std::min(clean.find('/', nameStart), clean.size());
    const std::string next = clean.substr(0, nameEnd);
    if (::lstat(next.c_str(), &st) != 0) {
        // Only root can make what is missing in a root-only directory.
        return errno == ENOENT;
    }
    if (st.st_uid != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        // A link belonging to root in a root-only directory stays as it is; where it leads must
        // be root-only as well.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(next.c_str(), nullptr),
                                                         &std::free);
        // realpath resolves the link, and the rest of the path is put behind its result: with
        // "/bin" leading to "/usr/bin", "/bin/sh" is tested again as "/usr/bin/sh". A dangling
        // link gives null and fails.
        return real && isRootOnlyPath(std::string(real.get()) + clean.substr(nameEnd));
    }
    // The walk stopped at anything but a directory: only the path's own last entry may be one.
    return nameEnd == clean.size() && rootOnlyEntry(st);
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
        // Each newline goes with the line before it, so a dropped line takes its own along:
        // "a\nhook\nb" becomes "a\nb". The last piece had none and gets none.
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
