/*
 * Gathers what the host holds under customer names, in two steps. First the candidate names are
 * collected from home directories, passwd lines and pool files into one set, so a name found in
 * several places appears once. Then an entry is built for a single name by looking at each of
 * those places again. The passwd text is passed in by the caller and parsed anew on each use.
 */
#include "sitetools/orphans/orphan_scan.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/file_exists.hpp"
#include "core/text/split.hpp"
#include "sites/lifecycle/dir_size.hpp"
#include "runtimes/phpfpm/shared_pool_branches.hpp"

namespace tamrel::sitetools {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view poolSuffix = ".conf";

std::string userName(uid_t uid) {
    // The strings of the entry live in this buffer, so the name is copied into the returned string
    // before the buffer goes. An unknown id such as 1234 comes back as "1234".
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        return entry.pw_name;
    }
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    std::vector<char> buf(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        return entry.gr_name;
    }
    return std::to_string(gid);
}

}  // namespace

std::vector<PasswdEntry> passwdEntries(std::string_view text) {
    std::vector<PasswdEntry> entries;
    for (std::string_view line : text::splitOn(text, '\n')) {
        std::vector<std::string_view> fields = text::splitOn(line, ':');
        // The entries are views into the given text and must not outlive it.
        if (fields.size() >= 6) entries.push_back({fields[0], fields[5]});
    }
    return entries;
}

std::set<std::string> orphanCandidates(const Config& cfg, std::string_view passwdText) {
    std::set<std::string> names;
    const std::string webRoot = fs::cleanPath(cfg.webRoot);
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an end iterator, so the loop
    // runs zero times.
    for (const auto& entry : stdfs::directory_iterator(webRoot, ec)) {
        std::error_code typeError;
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            names.insert(entry.path().filename().string());
        }
    }
    // The trailing slash keeps neighbours out: with the root "/srv/www", the home "/srv/www/a"
    // counts, but "/srv/www-old/a" and "/srv/www" do not. A root of "/" already ends in one.
    const std::string below = webRoot == "/" ? webRoot : webRoot + "/";
    for (const PasswdEntry& user : passwdEntries(passwdText)) {
        if (user.home.starts_with(below)) names.emplace(user.name);
    }
    for (std::string_view version : runtimes::sharedPoolBranches) {
        for (const auto& entry : stdfs::directory_iterator(cfg.phpfpmPoolDir(version), ec)) {
            std::string file = entry.path().filename().string();
            if (file == "www.conf" || !file.ends_with(poolSuffix)) continue;
            // "alice.conf" has ten characters and the suffix five, which leaves "alice".
            file.resize(file.size() - poolSuffix.size());
            names.insert(std::move(file));
        }
    }
    return names;
}

OrphanEntry buildOrphanEntry(const Config& cfg, const std::string& name,
                             std::string_view passwdText) {
    OrphanEntry entry{.username = name};
    const std::string home = customer::managedCustomerHome(cfg.webRoot, name);
    struct stat st {};
    // stat follows links although the candidate search skips them, so a name known from passwd or
    // a pool can still show a linked home.
    if (::stat(home.c_str(), &st) == 0) {
        entry.hasDir = true;
        // The mask drops the setuid, setgid and sticky bits, so a mode of 02750 is shown as
        // "0750".
        entry.dirMode = fmt::format("{:04o}", st.st_mode & 0777);
        entry.dirSize = sites::dirSize(home);
        entry.dirOwner = dirOwnerString(home);
    }
    for (const PasswdEntry& user : passwdEntries(passwdText)) {
        if (user.name != name) continue;
        entry.hasUser = true;
        entry.homeDir = user.home;
        // The first line with the name wins, and later duplicates are ignored.
        break;
    }
    for (std::string_view version : runtimes::sharedPoolBranches) {
        std::string pool = runtimes::sharedPoolPath(cfg, version, name);
        if (fs::fileExists(pool)) entry.poolFiles.push_back(std::move(pool));
    }
    return entry;
}

std::string dirOwnerString(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "?:?";
    return userName(st.st_uid) + ":" + groupName(st.st_gid);
}

}  // namespace tamrel::sitetools
