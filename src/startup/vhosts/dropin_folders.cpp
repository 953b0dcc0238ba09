/*
 * Moves nginx drop-ins from flat "<owner>_<name>.conf" files into one folder per customer and
 * changes the vhost includes to match. The new vhost texts are worked out first;
 * nginx::applyFileEdits then receives them along with one callback that moves the drop-ins and one
 * that moves them back. Both callbacks and the final log line share the `moved` list. Files and
 * includes belong together: a moved drop-in is no longer matched by the old include pattern, so a
 * refused change has to undo both.
 */
#include "startup/vhosts/dropin_folders.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/customer/dropin_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::startup {

namespace {

struct DropinDir {
    DropinKind kind;
    const char* dir;
};

constexpr std::array<DropinDir, 3> dropinDirs{{{DropinKind::wordpress, nginx::wordpressDir()},
                                               {DropinKind::prestashop, nginx::prestashopDir()},
                                               {DropinKind::htpasswd, nginx::htpasswdDir()}}};

struct MovedDropin {
    std::string from;
    std::string to;
};

// The value of the first line of `text` that begins with `prefix`, up to " (".
std::optional<std::string_view> headerValue(std::string_view text, std::string_view prefix) {
    // The prefix must stand at the very start of the text, and the line must contain " (", or
    // there is no value. "# WordPress sub-path: /blog (x)" gives "/blog".
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view line = text.substr(prefix.size());
    line = line.substr(0, line.find('\n'));
    size_t end = line.find(" (");
    if (end == std::string_view::npos) return std::nullopt;
    return line.substr(0, end);
}

std::string slashesAsUnderscores(std::string_view path) {
    std::string name(path);
    std::ranges::replace(name, '/', '_');
    return name;
}

// The owner when `fileName` is "<owner><suffix>".
std::optional<std::string> ownerBefore(std::string_view fileName, std::string_view suffix) {
    // A name equal to the suffix would leave an empty owner and is refused.
    if (!fileName.ends_with(suffix) || fileName.size() == suffix.size()) return std::nullopt;
    return std::string(fileName.substr(0, fileName.size() - suffix.size()));
}

bool isHex(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The name in the customer's folder: what followed "<owner>_".
std::string folderName(std::string_view fileName, std::string_view owner) {
    std::string_view rest = fileName.substr(owner.size() + 1);
    // A drop-in for the site root is called "alice_.conf", which leaves just ".conf". It becomes
    // "root.conf", because a "*.conf" include does not match names that start with a dot.
    return rest == ".conf" ? std::string("root.conf") : std::string(rest);
}

// The kernel refuses the rename when the target exists, so neither the move nor its undo can
// overwrite a file. The callers read errno for their message.
bool renameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::vector<MovedDropin> moveLegacyDropins() {
    std::vector<MovedDropin> moved;
    for (const DropinDir& d : dropinDirs) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(d.dir, ec)) {
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string();
            struct stat st {};
            // Customer folders live in the same directory as the flat files. Accepting only
            // regular files skips them, so drop-ins that have already moved are not seen again.
            if (!name.ends_with(".conf") || ::lstat(path.c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode)) {
                continue;
            }
            auto text = fs::readFile(path);
            auto owner = text ? legacyDropinOwner(d.kind, name, *text) : std::nullopt;
            if (!owner) {
                logWarn("dropin folders: customer of drop-in unknown, left in place",
                        {{"path", path}});
                continue;
            }
            // The folder has to exist before the rename into it. If it cannot be made, this
            // drop-in stays and the loop goes on.
            if (auto made = customer::makeCustomerDropinDir(d.dir, *owner); !made) {
                logWarn("dropin folders: move failed", {{"path", path}, {"error", made.error()}});
                continue;
            }
            std::string target =
                customer::customerDropinDir(d.dir, *owner) + "/" + folderName(name, *owner);
            if (!renameNoReplace(path, target)) {
                logWarn("dropin folders: move failed",
                        {{"path", path}, {"error", fs::sysError("rename", target, errno)}});
                continue;
            }
            moved.push_back({path, std::move(target)});
        }
    }
    return moved;
}

// The vhost files of every state in the directories that hold site vhosts.
std::vector<std::string> vhostsOfEveryState(const Config& cfg) {
    // The set visits a directory once even if it is listed as enabled and is also the available
    // one.
    std::set<std::string> dirs;
    for (const std::string& dir : nginx::enabledVhostDirs(cfg)) dirs.insert(dir);
    dirs.insert(nginx::sitesAvailableDir());
    std::vector<std::string> files;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string path = entry.path().string();
            struct stat st {};
            // ".conf" may stand anywhere in the name, so "site.conf.disabled" is included and does
            // not keep an old include. Links are passed over, so a file in the available directory
            // is not edited a second time through its link.
            if (entry.path().filename().string().find(".conf") == std::string::npos ||
                ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            files.push_back(path);
        }
    }
    std::ranges::sort(files);
    return files;
}

// The vhosts, of every state, whose drop-in includes still name the customer's files.
std::vector<nginx::FileEdit> vhostIncludeEdits(const Config& cfg) {
    std::vector<nginx::FileEdit> edits;
    for (const std::string& path : vhostsOfEveryState(cfg)) {
        auto text = fs::readFile(path);
        if (!text) continue;
        std::string updated = withFolderDropinIncludes(*text);
        // Only texts that really change become edits, so a host already converted produces none.
        if (updated == *text) continue;
        edits.push_back({.path = path, .text = std::move(updated)});
    }
    return edits;
}

void moveBack(const std::vector<MovedDropin>& moved) {
    for (const MovedDropin& m : moved) {
        // A drop-in that cannot go back is logged and the rest are still tried.
        if (!renameNoReplace(m.to, m.from)) {
            logError("dropin folders: failed to move drop-in back",
                     {{"path", m.to}, {"error", fs::sysError("rename", m.from, errno)}});
        }
    }
}

}  // namespace

// The file name alone is ambiguous, because an owner may contain underscores: "web_shop_eu.conf"
// could belong to "web" or "web_shop". The header in the text tells which part is the path, and
// what remains is the owner.
std::optional<std::string> legacyDropinOwner(DropinKind kind, std::string_view fileName,
                                             std::string_view text) {
    std::optional<std::string> owner;
    switch (kind) {
        case DropinKind::wordpress:
            if (auto wpPath = headerValue(text, "# WordPress sub-path: ")) {
                // The path's leading slash supplies the separator: "/blog" becomes "_blog", so
                // "alice_blog.conf" yields "alice". For "/" the suffix is "_.conf".
                owner = ownerBefore(fileName, slashesAsUnderscores(*wpPath) + ".conf");
            }
            break;
        case DropinKind::prestashop:
            if (auto subPath = headerValue(text, "# PrestaShop sub-path: /")) {
                // The slash is part of the header prefix here, so the separator is added by hand.
                // "/shop/eu" gives the suffix "_shop_eu.conf", and an empty path gives
                // "_root.conf".
                std::string name = subPath->empty() ? "root" : slashesAsUnderscores(*subPath);
                owner = ownerBefore(fileName, "_" + name + ".conf");
            }
            break;
        case DropinKind::htpasswd: {
            std::string_view stem = fileName.substr(0, fileName.size() - 5);
            // The last underscore separates the owner from a lower-case hex part, so
            // "web_shop_3fa9.conf" yields "web_shop".
            size_t cut = stem.rfind('_');
            if (fileName.ends_with(".conf") && cut != std::string_view::npos &&
                isHex(stem.substr(cut + 1))) {
                owner = std::string(stem.substr(0, cut));
            }
            break;
        }
    }
    // folderName cuts off the owner and one more character, which is valid only if an underscore
    // follows the owner. The owner also becomes a directory name, so it must match the customer
    // name pattern.
    if (!owner || !fileName.starts_with(*owner + "_") ||
        !patterns::matches(patterns::customerUsernamePattern(), *owner)) {
        return std::nullopt;
    }
    return owner;
}

std::string withFolderDropinIncludes(std::string_view text) {
    std::string out(text);
    for (const DropinDir& d : dropinDirs) {
        static const std::string customer = "([a-z][a-z0-9_-]*)";
        RE2 include("(include\\s+" + RE2::QuoteMeta(d.dir) + "/)" + customer + "_\\*\\.conf;");
        RE2::GlobalReplace(&out, include, "\\1\\2/*.conf;");
    }
    return out;
}

void moveDropinsIntoCustomerFolders(const Config& cfg) {
    std::vector<MovedDropin> moved;
    auto applied = nginx::applyFileEdits(
        vhostIncludeEdits(cfg),
        [](const std::string& path, const Error& error) {
            logWarn("dropin folders: vhost rewrite failed", {{"file", path}, {"error", error}});
        },
        {.apply =
             [&] {
                 // The list is filled here and not earlier, so the undo moves back exactly the
                 // drop-ins that this call moved.
                 moved = moveLegacyDropins();
                 return !moved.empty();
             },
         .undo = [&] { moveBack(moved); }});
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        // A refusal at any step but the check is only a warning; the check itself is logged as an
        // error with nginx's output.
        if (refusal.step != ServiceRefusal::Step::check) {
            logWarn("dropin folders: vhost rewrite failed", {{"error", refusal.error}});
            return;
        }
        logError("dropin folders: nginx -t failed, rolled back",
                 {{"error", *refusal.error.cause()}, {"nginx_output", refusal.said}});
        return;
    }
    // With nothing moved and no vhost written, the step ends without a log line, as on a host
    // already converted.
    if (moved.empty() && applied->written.empty()) return;
    if (applied->failedReload) {
        logWarn("dropin folders: nginx reload failed", {{"error", applied->failedReload->error}});
    }
    logInfo("dropin folders: drop-ins moved into customer folders",
            {{"dropins", moved.size()}, {"vhosts", applied->written.size()}});
}

}  // namespace tamrel::startup
