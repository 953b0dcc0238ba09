/*
 * Keeps the subordinate uid and gid files in step with the customers: ranges are added for a user,
 * taken out again, or ensured for every managed customer found on disk. Each change reads a whole
 * file into lines, edits them and writes them back, so the public entry points that edit both
 * files hold one lock over the whole sequence.
 */
#include "core/customer/subid.hpp"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/customer/subid_file.hpp"
#include "core/fs/path_parts.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"

namespace tamrel::runtimes {

namespace {

// Guards read, edit and write together; otherwise two threads could start from the same lines and
// one would lose the other's entry. It works within this process only.
std::mutex subIDLock;

// A colon separates the fields of an entry and a newline ends it, so such a name would spoil the
// file. The unsigned type keeps bytes from 0x80 up from counting as control characters.
bool storable(const std::string& user) {
    return std::ranges::none_of(user, [](unsigned char c) {
        return c == ':' || c == ' ' || c == '\t' || c < 0x20 || c == 0x7f;
    });
}

std::vector<std::string> customerDirectories() {
    std::string pattern = std::string(customer::fixedCustomersRoot) + "/*";
    glob_t matches{};
    std::vector<std::string> dirs;
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            struct stat st {};
            // stat follows links, so a link to a directory is listed as well.
            if (::stat(matches.gl_pathv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
                dirs.emplace_back(matches.gl_pathv[i]);
            }
        }
    }
    ::globfree(&matches);
    return dirs;
}

}  // namespace

// Takes no lock: ensureSubIDs already holds subIDLock here, and std::mutex must not be locked
// twice by one thread.
Result<void> ensureSubIDFile(const std::string& path, const std::string& user) {
    auto lines = readSubIDFile(path);
    if (!lines) return std::unexpected(lines.error());
    auto added = allocateSubIDRange(*lines, user);
    if (!added) return std::unexpected(added.error());
    // Nothing was added, so the file is left unwritten.
    if (!*added) return {};
    return writeSubIDFile(path, *lines);
}

Result<void> ensureSubIDs(const std::string& user, const SubIDFiles& files) {
    if (user.empty()) return {};
    if (!storable(user)) return failf("invalid user name for subordinate ids: {}", user);
    std::lock_guard lock(subIDLock);
    for (const std::string* path : {&files.uids, &files.gids}) {
        // A failure at the gid file does not undo what was written to the uid file.
        if (auto ok = ensureSubIDFile(*path, user); !ok) return wrap(*path, ok.error());
    }
    return {};
}

void releaseSubIDs(const std::string& user) {
    if (user.empty()) return;
    std::lock_guard lock(subIDLock);
    for (const char* path : {host::subUIDPath, host::subGIDPath}) {
        auto lines = readSubIDFile(path);
        // A file that cannot be read or has no entry of the user is passed over, and the other one
        // is still handled.
        if (!lines || !removeSubIDEntries(*lines, user)) continue;
        if (auto ok = writeSubIDFile(path, *lines); !ok) {
            logWarn("subid: release write failed",
                    {{"path", path}, {"user", user}, {"error", ok.error()}});
        }
    }
}

void RunSubIDMigration() {
    int ensured = 0;
    for (const std::string& dir : customerDirectories()) {
        std::string user(fs::baseName(dir));
        // Uses the root the directories were listed from, so the account's home must be the very
        // directory found.
        auto managed = customer::requireManagedCustomer(user, customer::fixedCustomersRoot);
        if (!managed) {
            // A directory without an account is left to the site repair; one that belongs to
            // an account the agent does not manage gets no ids from it.
            const Error& why = managed.error();
            if (!errorIs(why, ErrorCode::notFound) && !errorIs(why, ErrorCode::invalidInput)) {
                logWarn("subid migration: skipped account", {{"user", user}, {"error", why}});
            }
            continue;
        }
        if (auto ok = ensureSubIDs(user); !ok) {
            logWarn("subid migration: ensure failed", {{"user", user}, {"error", ok.error()}});
            continue;
        }
        // Counts users who already had their ranges too, not only new ones.
        ++ensured;
    }
    if (ensured > 0) {
        logInfo("subid migration: ensured subordinate ranges", {{"users", ensured}});
    }
}

}  // namespace tamrel::runtimes
