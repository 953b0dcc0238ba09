#include "hostadmin/site_logs/filter_tail.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/fs/sys_error.hpp"
#include "core/host/line_reader.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::hostadmin {

namespace {

constexpr size_t maxLineBytes = size_t{256} << 10;

// The status code behind the quoted request line of an access log line.
const patterns::FixedPattern accessStatusPattern(R"(" (\d{3}) )");

bool passes(std::string_view line, const TailFilter& filter) {
    if (!filter.text.empty() && text::toLowerAscii(line).find(filter.text) == std::string::npos) {
        return false;
    }
    if (filter.status.empty()) return true;
    re2::StringPiece code;
    if (!RE2::PartialMatch(line, accessStatusPattern, &code)) return false;
    return std::string_view(code.data(), code.size()).starts_with(filter.status);
}

// Moves `fd` from `offset` to just after the next line feed, so the reading starts at a whole
// line however long the cut one is. False on a read error; at the end of the file it stays there.
bool seekPastLineEnd(int fd, off_t offset) {
    char buf[64 << 10];
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return ::lseek(fd, offset, SEEK_SET) >= 0;
        if (const void* lf = std::memchr(buf, '\n', static_cast<size_t>(n))) {
            offset += static_cast<const char*>(lf) - buf + 1;
            return ::lseek(fd, offset, SEEK_SET) >= 0;
        }
        offset += n;
    }
}

}  // namespace

int tailLineCount(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > 2000) {
        return 200;
    }
    return value;
}

Result<FilteredTail> filterTail(int fd, std::string_view path, const TailFilter& filter,
                                std::stop_token stop) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    // A window that starts inside a line skips what is left of it.
    if (st.st_size > tailWindowBytes && !seekPastLineEnd(fd, st.st_size - tailWindowBytes - 1)) {
        return std::unexpected(fs::sysError("read", path, errno));
    }

    const size_t slots = static_cast<size_t>(filter.lines);
    std::vector<std::string> ring;
    ring.reserve(std::min<size_t>(slots, 256));
    FilteredTail tail;
    host::LineReader reader(fd, maxLineBytes);
    while (auto line = reader.next()) {
        if (stop.stop_requested()) break;
        if (!passes(*line, filter)) continue;
        const size_t slot = static_cast<size_t>(tail.matched % filter.lines);
        if (slot < ring.size()) {
            ring[slot].assign(*line);
        } else {
            ring.emplace_back(*line);
        }
        ++tail.matched;
    }
    // A line too long only ends the reading; a read error fails it.
    if (auto failure = reader.failure(path); failure && !failure->text().ends_with("too long")) {
        return std::unexpected(*failure);
    }
    const size_t start = tail.matched > filter.lines ? tail.matched % filter.lines : 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        tail.lines.push_back(std::move(ring[(start + i) % ring.size()]));
    }
    return tail;
}

}  // namespace tamrel::hostadmin
