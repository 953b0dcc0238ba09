/*
 * Turns the "file" parameter into a log name, opens that log and sends it as it stands or
 * gzip-compressed while it is read. answerLogDownload sets the order: fileIndex checks the number,
 * copyName picks the plain or the .gz copy, and the size taken from the open handle decides how it
 * is sent. Refusals go out before any body; once the compressed stream has begun, a failure can
 * only cut it short.
 */
#include "hostadmin/site_logs/log_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/fs/confined_open.hpp"
#include "core/fs/gzip_stream.hpp"
#include "core/http/content_disposition.hpp"
#include "core/http/context.hpp"
#include "core/http/file_answer.hpp"
#include "core/log/log.hpp"
#include "core/sitelogs/customer_logs.hpp"

namespace tamrel::hostadmin {

namespace {

constexpr off_t plainLimit = off_t{1} << 20;

// The rotation number of the "file" parameter: 0 for the live log, nothing when invalid.
std::optional<int> fileIndex(std::string_view file) {
    if (file.empty()) return 0;
    int index = 0;
    auto [end, ec] = std::from_chars(file.data(), file.data() + file.size(), index);
    // The number must fill the whole parameter: "3x" parses as 3 but stops before the end, so it
    // is refused.
    if (ec != std::errc() || end != file.data() + file.size()) return std::nullopt;
    // Compared as text: "00" also parses to 0, but falls through to the range check and is
    // refused.
    if (file == "0") return 0;
    if (index < 1 || index > 99) return std::nullopt;
    return index;
}

// The name of the chosen file: the copy "<log>.<n>" when an entry of that name exists, else
// "<log>.<n>.gz".
std::string copyName(const SiteLogQuery& query, std::string_view file) {
    std::string name = fmt::format("{}.{}", query.logName(), file);
    struct stat st {};
    const std::string path = sitelogs::customerLogPath(query.user, name);
    // Only a missing entry switches to the .gz name; after another error the plain name stays and
    // the open decides.
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        name += ".gz";
    }
    return name;
}

// Streams the file compressed; the status goes out at once, so a failure later leaves the
// answer cut, which no client takes for a whole file.
void answerCompressed(http::Context& ctx, int fd, const std::string& name) {
    ctx.setHeader("Content-Disposition", http::attachmentDisposition(name + ".gz"));
    if (!ctx.beginStream(200, "application/gzip")) return;
    bool clientGone = false;
    fs::GzipWriter gzip([&](std::string_view bytes) {
        // After the first failed write nothing more is sent, and the read loop stops on the flag.
        if (!bytes.empty() && !clientGone && !ctx.writeStream(bytes)) clientGone = true;
    });
    std::string buf(size_t{256} << 10, '\0');
    for (;;) {
        if (clientGone || ctx.stopToken().stop_requested()) return;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            logWarn("site log download failed", {{"file", name}, {"error", std::strerror(errno)}});
            return;
        }
        if (n == 0) break;
        if (!gzip.write(std::string_view(buf.data(), static_cast<size_t>(n)))) return;
    }
    // The stream is ended properly only once the gzip data is finished; the early returns above
    // skip this so that a partial file does not look complete.
    if (gzip.finish() && !clientGone) ctx.endStream();
}

}  // namespace

void answerLogDownload(http::Context& ctx, const SiteLogQuery& query, std::string_view file) {
    std::optional<int> index = fileIndex(file);
    if (!index) return ctx.envelope(400, nullptr, "invalid_file", "Ungültiger Dateiindex (1-99)");
    const std::string name = *index == 0 ? query.logName() : copyName(query, file);
    auto fd = sitelogs::openCustomerLog(query.user, name);
    if (!fd) return ctx.envelope(404, nullptr, "file_not_found", "Log-Datei nicht gefunden");
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
        return ctx.envelope(404, nullptr, "file_not_found", "Log-Datei nicht gefunden");
    }
    // Exactly 1 MiB still goes out plain.
    if (st.st_size > plainLimit && !name.ends_with(".gz")) {
        return answerCompressed(ctx, fd->get(), name);
    }
    ctx.setHeader("Content-Type", "application/octet-stream");
    ctx.setHeader("Content-Disposition", http::attachmentDisposition(name));
    if (auto sent = http::answerFile(ctx, fd->get(), name); !sent) {
        logWarn("site log download failed",
                {{"file", sitelogs::customerLogPath(query.user, name)}, {"error", sent.error()}});
        // An answer already begun cannot become a 500, so then the failure is only logged.
        if (!ctx.written())
            ctx.envelope(500, nullptr, sent.error().text(),
                         "Log-Datei konnte nicht gelesen werden");
    }
}

}  // namespace tamrel::hostadmin
