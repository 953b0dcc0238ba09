/*
 * Turns the wishes of a restore request into restic include and exclude patterns and decides where
 * each run writes. The predicates and badMailEntry judge the raw input, the two pattern builders
 * make paths of the mail entries and file paths, and planRestore arranges those into runs without
 * checking them again. The checks therefore have to come first: a user name or mail entry that
 * skipped them would go into a pattern as it is. No state is kept between calls.
 */
#include "backup/restore/restore_plan.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/fs/clean_path.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_paths.hpp"

namespace tamrel::backup {

namespace {

constexpr std::array<std::string_view, 7> restoreTypes = {"full", "web",    "db",  "mail",
                                                          "ssl",  "config", "file"};

// What the backup run accepts as a mail domain.
bool isMailDomain(std::string_view domain) {
    // The pattern lets dots stand side by side, so "a..de" passes it and only the search for ".."
    // refuses it. Neither "/" nor a wildcard can match, which lets the domain serve as one
    // directory name in a restic pattern. A single character such as "a" is accepted, because the
    // group is optional.
    static const RE2 pattern(R"(^[a-zA-Z0-9]([a-zA-Z0-9.-]*[a-zA-Z0-9])?$)");
    return RE2::FullMatch(domain, pattern) && domain.find("..") == std::string_view::npos;
}

// The local part becomes one directory name in a restic pattern: a "/" would add a level, a
// wildcard would reach other mailboxes, and "." or ".." would name the domain's directory or the
// one above it.
bool isMailboxLocalPart(std::string_view local) {
    return !local.empty() && local != "." && local != ".." &&
           local.find_first_of("/*?[\\") == std::string_view::npos;
}

// The position of an address's "@" (after at least one character), or npos for a domain.
size_t mailboxAt(std::string_view entry) {
    size_t at = entry.find('@');
    return at == 0 ? std::string_view::npos : at;
}

// `root` must end in "/". The second comparison admits the root itself, which a cleaned path names
// without its slash: "/var/vmail" lies under "/var/vmail/", while "/var/vmailbox" does not.
bool underRoot(const std::string& cleaned, std::string_view root) {
    return cleaned.starts_with(root) || cleaned + "/" == root;
}

}  // namespace

bool isRestoreType(std::string_view type) {
    return std::ranges::find(restoreTypes, type) != restoreTypes.end();
}

bool isRestoreUser(std::string_view username) {
    return username == "server" || RE2::FullMatch(username, patterns::customerUsernamePattern());
}

std::optional<std::string> badMailEntry(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        size_t at = mailboxAt(entry);
        bool ok = at == std::string::npos
                      ? isMailDomain(entry)
                      : isMailboxLocalPart(std::string_view(entry).substr(0, at)) &&
                            isMailDomain(std::string_view(entry).substr(at + 1));
        if (!ok) return "invalid mail domain: " + entry;
    }
    return std::nullopt;
}

std::vector<std::string> mailRestorePatterns(const std::vector<std::string>& entries,
                                             bool serverWide) {
    std::vector<std::string> patterns;
    for (const std::string& entry : entries) {
        size_t at = mailboxAt(entry);
        if (at == std::string::npos) {
            patterns.push_back(fmt::format("{}/{}/", vmailRoot, entry));
        } else {
            patterns.push_back(
                fmt::format("{}/{}/{}/", vmailRoot, entry.substr(at + 1), entry.substr(0, at)));
        }
    }
    if (serverWide) patterns.push_back(fmt::format("{}/sieve/", vmailRoot));
    return patterns;
}

Result<std::vector<std::string>> fileRestorePatterns(std::string_view username,
                                                     const std::string& filePath,
                                                     const std::vector<std::string>& filePaths) {
    const std::string homeRoot = fmt::format("{}/{}/", customer::fixedCustomersRoot, username);
    const std::string vmail = fmt::format("{}/", vmailRoot);
    std::vector<std::string> given;
    if (!filePath.empty()) given.push_back(filePath);
    for (const std::string& p : filePaths) {
        if (!p.empty()) given.push_back(p);
    }
    std::vector<std::string> patterns;
    for (const std::string& path : given) {
        // A plain text search over the path as received, so a file name such as "a..b" is refused
        // as well.
        if (path.find("..") != std::string::npos) {
            return fail("path contains '..': " + path, ErrorCode::invalidInput);
        }
        std::string cleaned = fs::cleanPath(path);
        if (!underRoot(cleaned, homeRoot) && !underRoot(cleaned, vmail)) {
            return fail("path outside allowed roots: " + path, ErrorCode::invalidInput);
        }
        // The server's sieve scripts filter every mailbox: no customer's restore rolls them back.
        if (username != "server" && underRoot(cleaned, fmt::format("{}/sieve/", vmailRoot))) {
            return fail("path outside allowed roots: " + path, ErrorCode::invalidInput);
        }
        // Duplicates are compared in the received spelling: "/var/vmail/a.de" and
        // "/var/vmail/a.de/" both stay. The cleaned form serves only the checks above.
        if (std::ranges::find(patterns, path) == patterns.end()) patterns.push_back(path);
    }
    return patterns;
}

RestorePlan planRestore(std::string_view type, std::string_view username, std::string_view webRoot,
                        std::uint64_t customerID, const std::vector<std::string>& filePatterns,
                        const std::vector<std::string>& mailPatterns) {
    // Cleaned so that the patterns below can append their own "/" and the excludes name the
    // directory itself.
    const std::string homes = fs::cleanPath(webRoot);
    const std::string dumpDirs = "/tmp/tamrel-backup-*";
    RestorePlan plan;
    if (type == "full") {
        // What the first run leaves out is what the second includes, so homes and dump directories
        // reach the disk through the stage alone. The sieve directory is the exception: for a
        // customer neither run restores it.
        std::vector<std::string> leftOut{homes, dumpDirs};
        // The server's sieve scripts are no customer's to roll back.
        if (username != "server") leftOut.push_back(fmt::format("{}/sieve", vmailRoot));
        plan.runs = {{RestoreInto::root, {}, std::move(leftOut)},
                     {RestoreInto::stage, {homes + "/", dumpDirs + "/"}, {}}};
        plan.stageAnchor = homes;
        plan.dumpsIn = RestoreInto::stage;
    } else if (type == "web") {
        // The server's restore takes the whole homes tree, a customer's only the directory of that
        // name: "bob" under "/srv/homes" gives "/srv/homes/bob/". The anchor is the homes root in
        // both cases.
        std::string tree = username == "server" ? homes : fs::joinClean(homes, username);
        plan.runs = {{RestoreInto::stage, {tree + "/"}, {}}};
        plan.stageAnchor = homes;
    } else if (type == "db") {
        plan.runs = {
            {RestoreInto::dumps, {fmt::format("/tmp/tamrel-backup-{}-*/", customerID)}, {}}};
        plan.dumpsIn = RestoreInto::dumps;
    } else if (type == "mail") {
        // Without a pattern restic would put back the whole snapshot.
        if (!mailPatterns.empty()) plan.runs = {{RestoreInto::root, mailPatterns, {}}};
    } else if (type == "ssl") {
        plan.runs = {{RestoreInto::root, {std::string(letsencrypt::configDir()) + "/"}, {}}};
    } else if (type == "config") {
        plan.runs = {{RestoreInto::root,
                      {std::string(nginx::configDir()) + "/", std::string(php::configRoot()) + "/"},
                      {}}};
    } else if (type == "file") {
        // Paths in a home through the stage, mail paths straight into place.
        RestoreRun homesRun{RestoreInto::stage, {}, {}};
        RestoreRun mailRun{RestoreInto::root, {}, {}};
        for (const std::string& path : filePatterns) {
            // The cleaned path only decides which run takes the entry; restic gets the received
            // form. Paths have passed fileRestorePatterns, so whatever is not mail lies in the
            // user's home.
            std::string cleaned = fs::cleanPath(path);
            bool mail = cleaned == vmailRoot || cleaned.starts_with(std::string(vmailRoot) + "/");
            (mail ? mailRun : homesRun).includes.push_back(path);
        }
        if (!homesRun.includes.empty()) {
            plan.runs.push_back(std::move(homesRun));
            // The fixed customers root rather than `webRoot`, since fileRestorePatterns measured
            // the paths against that root. With mail paths alone the anchor stays empty, as no run
            // uses the stage.
            plan.stageAnchor = std::string(customer::fixedCustomersRoot);
        }
        if (!mailRun.includes.empty()) plan.runs.push_back(std::move(mailRun));
    }
    return plan;
}

}  // namespace tamrel::backup
