/*
 * Answers a request from an open descriptor in a fixed order: examine the file, check the
 * preconditions, settle the content type, pick the range, then stream it in pieces. The ETag is
 * taken from the headers already on the Context, so the caller must set it beforehand. Answers
 * 304, 412 and 416 are buffered and count as success for the caller, while 200 and 206 are
 * streamed. Reads name their offset, so the descriptor's position neither matters nor moves, and
 * the descriptor stays open.
 */
#include "core/http/file_answer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/fs/sys_error.hpp"
#include "core/http/content_type.hpp"
#include "core/http/http_date.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::http {

namespace {

constexpr std::size_t piece = 64 * 1024;

// Whether an If-Match or If-None-Match list names `etag`. A weak comparison ignores "W/".
bool listNames(std::string_view list, std::string_view etag, bool weak) {
    // The star matches even without an ETag, because it asks only whether the file exists; hence
    // it is tested first.
    if (text::trimSpace(list) == "*") return true;
    if (etag.empty()) return false;
    auto strip = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view candidate = text::trimSpace(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // With W/"a" on one side and "a" on the other, the weak comparison matches and the strong
        // one does not; the strong one also rejects two equal weak tags.
        if (weak ? strip(candidate) == strip(etag)
                 : !candidate.starts_with("W/") && !etag.starts_with("W/") && candidate == etag) {
            return true;
        }
    }
    return false;
}

enum class Precondition { proceed, notModified, failed };

// A date header is looked at only when the tag header of its pair is absent, and a date that does
// not parse is ignored. The If-Match pair comes first, so its failure wins over a 304. Times are
// compared in whole seconds, the precision of an HTTP date.
Precondition checkPreconditions(const Context& ctx, std::string_view etag, std::time_t modified) {
    bool safe = ctx.method() == Method::get || ctx.method() == Method::head;
    if (std::string_view match = ctx.header("If-Match"); !match.empty()) {
        if (!listNames(match, etag, false)) return Precondition::failed;
    } else if (auto since = parseHttpDate(ctx.header("If-Unmodified-Since"))) {
        if (modified > *since) return Precondition::failed;
    }
    if (std::string_view noneMatch = ctx.header("If-None-Match"); !noneMatch.empty()) {
        if (listNames(noneMatch, etag, true)) {
            // Not modified makes sense only for a method that reads; for others a matching tag
            // means the condition failed.
            return safe ? Precondition::notModified : Precondition::failed;
        }
    } else if (auto since = parseHttpDate(ctx.header("If-Modified-Since")); since && safe) {
        if (modified <= *since) return Precondition::notModified;
    }
    return Precondition::proceed;
}

// A Range header only counts when an If-Range beside it still describes the file.
bool rangeStillApplies(const Context& ctx, std::string_view etag, std::time_t modified) {
    std::string_view condition = text::trimSpace(ctx.header("If-Range"));
    if (condition.empty()) return true;
    if (condition.starts_with('"') || condition.starts_with("W/")) {
        // Strong comparison, so a weak tag never lets a range through, nor does a tag when the
        // file has none; the whole file is sent then.
        return listNames(condition, etag, false);
    }
    auto date = parseHttpDate(condition);
    // The date must be equal, not merely later: a part is only of use to a client holding this
    // very version.
    return date && *date == modified;
}

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// Accepts digits alone: an empty text, a sign, trailing characters or a value beyond 64 bits gives
// nothing.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

enum class RangeAsked { whole, one, unsatisfiable, malformed };

// Writes to out only when it returns one. For a size of 1000, "bytes=-200" gives start 800 and
// length 200, "bytes=900-" gives 900 and 100, and "bytes=0-4999" is cut to 0 and 1000.
// "bytes=1000-" is unsatisfiable and "bytes=5-3" malformed.
RangeAsked parseRange(std::string_view header, std::uint64_t size, ByteRange& out) {
    header = text::trimSpace(header);
    if (!header.starts_with("bytes=")) return RangeAsked::malformed;
    std::string_view asked = text::trimSpace(header.substr(6));
    if (asked.find(',') != std::string_view::npos) return RangeAsked::whole;
    std::size_t dash = asked.find('-');
    if (dash == std::string_view::npos) return RangeAsked::malformed;
    std::string_view first = text::trimSpace(asked.substr(0, dash));
    std::string_view last = text::trimSpace(asked.substr(dash + 1));
    if (first.empty()) {  // the last N bytes
        auto suffix = number(last);
        if (!suffix) return RangeAsked::malformed;
        if (*suffix == 0 || size == 0) return RangeAsked::unsatisfiable;
        // A suffix longer than the file means the whole file; without the minimum the subtraction
        // below would wrap.
        std::uint64_t length = std::min(*suffix, size);
        out = {size - length, length};
        return RangeAsked::one;
    }
    auto start = number(first);
    if (!start) return RangeAsked::malformed;
    // Keeps size - 1 from wrapping for an empty file, where any start is then found unsatisfiable
    // below.
    std::uint64_t end = size == 0 ? 0 : size - 1;
    if (!last.empty()) {
        auto given = number(last);
        if (!given || *given < *start) return RangeAsked::malformed;
        end = std::min(*given, end);
    }
    if (*start >= size) return RangeAsked::unsatisfiable;
    out = {*start, end - *start + 1};
    return RangeAsked::one;
}

// May return fewer bytes than asked for, and 0 at the end of the file; a call interrupted by a
// signal is repeated.
Result<std::size_t> readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                           std::string_view name) {
    for (;;) {
        ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(fs::sysError("read", name, errno));
    }
}

}  // namespace

Result<void> answerFile(Context& ctx, int fd, std::string_view name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(fs::sysError("stat", name, errno));
    if (!S_ISREG(st.st_mode)) return failf("serve {}: not a regular file", name);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::time_t modified = st.st_mtim.tv_sec;
    // A copy, because changing the header list below can move or erase the string that the view
    // points into.
    const std::string etag(ctx.responseHeader("ETag").value_or(""));

    ctx.removeHeader("Last-Modified");
    // A file time at or before the epoch is not announced, though the preconditions still compare
    // against it.
    if (modified > 0) ctx.setHeader("Last-Modified", formatHttpDate(modified));
    switch (checkPreconditions(ctx, etag, modified)) {
        case Precondition::notModified:
            ctx.removeHeader("Content-Type");
            if (!etag.empty()) ctx.removeHeader("Last-Modified");
            ctx.text(304, "", "");
            return {};
        case Precondition::failed:
            ctx.text(412, "", "");
            return {};
        case Precondition::proceed:
            break;
    }

    auto buffer = std::make_unique<char[]>(piece);
    std::string type(ctx.responseHeader("Content-Type").value_or(""));
    if (type.empty()) {
        // The buffer is far larger than sniffLength, and it can be reused for sending because the
        // type does not point into it.
        auto head = readAt(fd, buffer.get(), sniffLength, 0, name);
        if (!head) return std::unexpected(head.error());
        type = contentTypeOf(name, std::string_view(buffer.get(), *head));
    }
    // The type goes to beginStream() on its own, so leaving the header in the list would pass it
    // twice.
    ctx.removeHeader("Content-Type");
    ctx.setHeader("Accept-Ranges", "bytes");

    int status = 200;
    ByteRange range{0, size};
    std::string_view rangeHeader = ctx.header("Range");
    // HEAD ignores Range and describes the whole file.
    if (!rangeHeader.empty() && ctx.method() == Method::get &&
        rangeStillApplies(ctx, etag, modified)) {
        switch (parseRange(rangeHeader, size, range)) {
            case RangeAsked::one:
                status = 206;
                ctx.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", range.start,
                                                           range.start + range.length - 1, size));
                break;
            case RangeAsked::whole:
                range = {0, size};
                break;
            case RangeAsked::unsatisfiable:
            case RangeAsked::malformed: {
                ctx.setHeader("Content-Range", fmt::format("bytes */{}", size));
                ctx.text(416, "text/plain; charset=utf-8", "invalid range");
                return {};
            }
        }
    }

    if (!ctx.beginStream(status, type, range.length)) return fail("client gone");
    // HEAD skips the loop but has announced the same length as a GET without a range. An empty
    // file skips it too and goes straight to endStream().
    for (std::uint64_t sent = 0; sent < range.length && ctx.method() != Method::head;) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, range.length - sent));
        auto got = readAt(fd, buffer.get(), want, range.start + sent, name);
        if (!got) return std::unexpected(got.error());
        // The announced length can no longer be met, so the function leaves without endStream().
        // Without this check the loop would never end. Bytes added after fstat are not sent.
        if (*got == 0) return failf("read {}: file shrank while it was sent", name);
        if (!ctx.writeStream(std::string_view(buffer.get(), *got))) return fail("client gone");
        sent += *got;
    }
    if (!ctx.endStream()) return fail("client gone");
    return {};
}

}  // namespace tamrel::http
