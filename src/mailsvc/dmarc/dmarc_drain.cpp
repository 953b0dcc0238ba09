/*
 * Hands the DMARC reports of one mailbox to the caller and then removes them. A batch of messages
 * is read from the Maildir's "new" and "cur" folders, their attachments go out as one JSON answer,
 * and the messages are unlinked last. Messages are remembered as a directory descriptor and a
 * name, so the opened directories must stay open until the deletion. When sending fails, nothing
 * is deleted and the next request reads the same messages again.
 */
#include "mailsvc/dmarc/dmarc_drain.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/fs/confined_open.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_paths.hpp"
#include "mailsvc/dmarc/dmarc_message.hpp"

namespace tamrel::mailsvc::dmarc {

namespace {

// A message larger than this holds an attachment beyond the limit even Base64-encoded: it stays.
constexpr std::size_t dmarcMessageLimit = dmarcAttachmentLimit / 3 * 4 + (std::size_t{4} << 20);
// Once the collected attachments pass this, the batch ends; the rest waits for the next request.
constexpr std::size_t dmarcAnswerLimit = std::size_t{256} << 20;

// dirFd is borrowed from the list of open directories in DrainDMARCReports; this struct does not
// close it.
struct DrainedMessage {
    int dirFd;
    std::string name;
};

// Sorting gives successive batches a stable order; Maildir names usually begin with the delivery
// time, so older mail tends to come first. A directory that cannot be listed gives an empty list,
// just like an empty one.
std::vector<std::string> sortedEntries(int dirFd) {
    std::vector<std::string> names;
    // closedir closes the descriptor it works on, so it gets a duplicate and the caller can go on
    // using dirFd. The duplicate shares its read position with dirFd, so a second listing of the
    // same descriptor would start at the end.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return names;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

// The message's attachments; unset when the message must stay (too large, or a report cut).
std::optional<std::vector<dmarcAttachment>> readMessage(int dirFd, const std::string& name,
                                                        const std::string& pathForErrors) {
    // An empty list and an unset result mean different things to the caller: a message without
    // report attachments counts as processed and is deleted, an unset one stays.
    std::vector<dmarcAttachment> none;
    // O_NOFOLLOW refuses a link under this name, and O_NONBLOCK keeps the open from waiting on a
    // FIFO. The type and size are then taken from the open descriptor, so they belong to the file
    // that is read.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return none;
    fs::UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return none;
    if (static_cast<std::size_t>(st.st_size) > dmarcMessageLimit) return std::nullopt;
    auto text = fs::readRegularFile(fd, pathForErrors, dmarcMessageLimit);
    if (!text) return none;
    DMARCExtract extract = extractDMARCAttachments(*text);
    if (extract.cut) return std::nullopt;
    return std::move(extract.attachments);
}

}  // namespace

// Values out of range are not clamped to the nearest bound: 1000 stays 1000, but 1001, 0 and -5
// all give 200.
int dmarcBatchSize(int limit) {
    return limit >= 1 && limit <= 1000 ? limit : 200;
}

void EmailHandler::DrainDMARCReports(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<dmarcDrainRequest>("Ungültige Anfrage");
    if (!req) return;
    if (!mail::isValidEmail(req->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail-Adresse");
    }
    const size_t at = req->Email.find('@');
    const std::string maildir =
        req->Email.substr(at + 1) + "/" + req->Email.substr(0, at) + "/Maildir";
    const size_t batch = static_cast<size_t>(dmarcBatchSize(req->Limit));

    Json attachments = Json::array();
    // Owns the directory descriptors that the entries in drained refer to, until the function
    // returns.
    std::vector<fs::UniqueFd> dirs;
    std::vector<DrainedMessage> drained;
    size_t answerBytes = 0;
    bool full = false;
    for (const char* sub : {"new", "cur"}) {
        if (full) break;
        auto dir = fs::openBeneath(mail::vmailDir, maildir + "/" + sub, O_RDONLY | O_DIRECTORY);
        if (!dir) continue;
        const int dirFd = dir->get();
        dirs.push_back(std::move(*dir));
        const std::string dirPath = std::string(mail::vmailDir) + "/" + maildir + "/" + sub;
        for (const std::string& name : sortedEntries(dirFd)) {
            // Tested before a message is read, so the last one taken may carry the answer past the
            // limit. The bytes counted are those of the Base64 text.
            if (drained.size() >= batch || answerBytes >= dmarcAnswerLimit) {
                full = true;
                break;
            }
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                S_ISDIR(st.st_mode)) {
                continue;
            }
            auto found = readMessage(dirFd, name, dirPath + "/" + name);
            if (!found) {
                logWarn("dmarc drain: report beyond the size limit left in the mailbox",
                        {{"file", dirPath + "/" + name}});
                // A message left behind does not use up a place in the batch, but the next request
                // meets it again.
                continue;
            }
            for (dmarcAttachment& a : *found) {
                answerBytes += a.DataB64.size();
                attachments.push_back(Json{{"filename", a.Filename}, {"data_b64", a.DataB64}});
            }
            drained.push_back({dirFd, name});
        }
    }
    // Serialised whole before sending, because beginStream is given the body's size. "processed"
    // counts messages, not attachments.
    const std::string body = dumpJson(
        Json{{"data", {{"attachments", std::move(attachments)}, {"processed", drained.size()}}},
             {"error", nullptr},
             {"message", "OK"}});
    const bool sent = ctx.beginStream(200, "application/json; charset=utf-8", body.size()) &&
                      ctx.writeStream(body) && ctx.endStream();
    if (!sent) {
        logWarn("dmarc drain: answer not delivered, reports kept", {{"email", req->Email}});
        return;
    }
    for (const DrainedMessage& m : drained) ::unlinkat(m.dirFd, m.name.c_str(), 0);
}

}  // namespace tamrel::mailsvc::dmarc
