/*
 * Cuts a descriptor's bytes into lines inside one buffer, where the part from begin_ up to end_
 * has been read but not yet handed out. next() searches that part for a line feed and calls fill()
 * only when there is none, so one read can serve many lines. An overlong line or a failed read is
 * recorded in a member, from which failure() later builds the error.
 */
#include "core/host/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fs/sys_error.hpp"

namespace tamrel::host {

namespace {

// Large enough that a read system call costs little next to the work on its lines.
constexpr size_t blockSize = size_t{256} << 10;

}  // namespace

// When next() asks for more, at most maxLine bytes are unread, so after fill() has moved them to
// the front at least one block of room is left. A read into zero bytes, which would pass for the
// end of the file, cannot happen.
LineReader::LineReader(int fd, size_t maxLine)
    : fd_(fd), maxLine_(maxLine), buf_(std::max(maxLine + 1, blockSize) + blockSize) {}

std::optional<std::string_view> LineReader::next() {
    for (;;) {
        const char* start = buf_.data() + begin_;
        size_t have = end_ - begin_;
        if (const void* lf = std::memchr(start, '\n', have)) {
            size_t length = static_cast<const char*>(lf) - start;
            if (length > maxLine_) {
                tooLong_ = true;
                return std::nullopt;
            }
            // begin_ passes the line feed before the carriage return is dropped from the view; the
            // other way round, the next line would start at the old line feed.
            begin_ += length + 1;
            if (length > 0 && start[length - 1] == '\r') --length;
            return std::string_view(start, length);
        }
        if (have > maxLine_) {
            tooLong_ = true;
            return std::nullopt;
        }
        // With begin_ set to end_, the call after the unfinished last line finds nothing and ends
        // the reading.
        if (eof_) {
            if (have == 0) return std::nullopt;
            begin_ = end_;
            if (start[have - 1] == '\r') --have;
            return std::string_view(start, have);
        }
        if (!fill()) return std::nullopt;
    }
}

// Moves the unread rest to the front and reads after it; false on a read error.
bool LineReader::fill() {
    // This move overwrites the bytes earlier views point to, which is why a line lasts only until
    // the next call.
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readErrno_ = errno;
            return false;
        }
        if (n == 0) eof_ = true;
        end_ += static_cast<size_t>(n);
        return true;
    }
}

std::optional<Error> LineReader::failure(std::string_view path) const {
    if (tooLong_) return Error(fmt::format("scan {}: line too long", path));
    if (readErrno_ != 0) {
        return Error(
            fmt::format("scan {}: {}", path, fs::sysError("read", path, readErrno_).text()));
    }
    return std::nullopt;
}

}  // namespace tamrel::host
