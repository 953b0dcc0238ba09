#include "mail/courier/courier_convert.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "mail/mail_paths.hpp"
#include "mail/vmail_tree.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view courierList = "courierimapsubscribed";
constexpr std::string_view courierKeywords = "courierimapkeywords";
// Courier's list is read up to here; a longer one is no list of folders.
constexpr size_t courierListLimit = size_t{1} << 20;
constexpr size_t courierLineLimit = 65535;

bool isDirectoryAt(int dirFd, std::string_view name) {
    struct stat st {};
    return ::fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

bool existsAt(int dirFd, std::string_view name) {
    struct stat st {};
    return ::fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void removeKeywordsAt(int dirFd, const std::string& dirPath) {
    if (!isDirectoryAt(dirFd, courierKeywords)) return;
    (void)fs::removeEntryAt(dirFd, std::string(courierKeywords),
                            dirPath + "/" + std::string(courierKeywords));
}

// Writes Dovecot's subscriptions from Courier's list; 1 when a file was written, else 0.
int convertSubscriptionsAt(int maildirFd, const std::string& maildir) {
    fs::UniqueFd list(::openat(maildirFd, std::string(courierList).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!list) return 0;
    auto text =
        fs::readRegularFile(list.get(), maildir + "/" + std::string(courierList), courierListLimit);
    if (!text) return 0;
    auto names = courierSubscriptions(*text);
    if (!names) return 0;
    const std::string path = maildir + "/subscriptions";
    // An existing file keeps its mode; a new one gets 0644.
    mode_t mode = 0644;
    struct stat st {};
    if (::fstatat(maildirFd, "subscriptions", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }
    if (auto written = fs::writeFileAt(maildirFd, "subscriptions", *names, {.mode = mode}, maildir);
        !written) {
        logWarn("courier convert: failed to write subscriptions",
                {{"path", path}, {"error", written.error()}});
        return 0;
    }
    logInfo("courier convert: subscriptions converted",
            {{"path", path},
             {"folders", static_cast<int>(std::count(names->begin(), names->end(), '\n'))}});
    return 1;
}

// The folders of the maildir (".name" directories) that hold a Courier list lose their keyword
// directories; each is opened from the maildir's handle without following a link.
void removeFolderKeywordsAt(int maildirFd, const std::string& maildir) {
    int listing = ::openat(maildirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.starts_with('.') || name == "." || name == "..") continue;
        if (!isDirectoryAt(maildirFd, name)) continue;
        fs::UniqueFd folder(
            ::openat(maildirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder || !existsAt(folder.get(), courierList)) continue;
        removeKeywordsAt(folder.get(), maildir + "/" + name);
    }
    ::closedir(dir);
}

// Only vmail owns mail: any other name (root's included) falls back to it.
void handMaildirToVmail(const courierToDovecotRequest& req, const std::string& maildir) {
    if (!req.OwnerUser.empty() && req.OwnerUser != vmailUser) {
        logWarn("courier convert: unsafe owner username, defaulting to vmail",
                {{"owner", req.OwnerUser}});
    }
    auto vmail = vmailOwnership();
    Result<void> given =
        vmail ? fs::chownTreeBeneath(vmailDir, maildir, *vmail) : fail("unknown user vmail");
    if (!given)
        logWarn("courier convert: chown failed", {{"path", maildir}, {"error", given.error()}});
}

}  // namespace

std::optional<std::string> courierSubscriptions(std::string_view courierListText) {
    std::string out;
    std::string_view rest = courierListText;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.size() > courierLineLimit) break;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = text::trimSpace(line);
        if (line.empty() || line == "INBOX") continue;
        if (line.starts_with("INBOX.")) line.remove_prefix(6);
        if (line.empty()) continue;
        out.append(line);
        out += '\n';
    }
    if (out.empty()) return std::nullopt;
    return out;
}

MailboxAnswer convertCourierMaildir(const courierToDovecotRequest& req) {
    const std::string maildir = fs::cleanPath(req.MaildirPath);
    const std::string prefix = std::string(vmailDir) + "/";
    auto outside = [] { return failure(400, "path must be under /var/vmail/", ""); };
    if (!maildir.starts_with(prefix) || maildir.size() == prefix.size()) return outside();
    // Resolved without following a link: a maildir reached through one lies wherever the link
    // points, so it counts as outside. A maildir that is not there is converted to nothing.
    auto opened = fs::openBeneath(vmailDir, maildir.substr(prefix.size()), O_RDONLY | O_DIRECTORY);
    int converted = 0;
    if (opened) {
        converted = convertSubscriptionsAt(opened->get(), maildir);
        removeKeywordsAt(opened->get(), maildir);
        removeFolderKeywordsAt(opened->get(), maildir);
    } else if (opened.error().code() == ErrorCode::invalidInput) {
        return outside();
    }
    handMaildirToVmail(req, maildir);
    return {.status = 200,
            .data = Json{{"converted", converted}},
            .message =
                fmt::format("Courier→Dovecot Konvertierung abgeschlossen ({} Dateien)", converted)};
}

}  // namespace tamrel::mail
