/*
 * Reads a file once from front to back and keeps just its last lines, so time grows with the file
 * but memory with the lines kept. tailFile cuts each chunk at its newlines, joins a line split
 * between chunks in `partial`, and pushes finished lines into a LineRing, which hands them back
 * oldest first.
 */
#include "core/fs/tail_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

namespace {

// The bound is exclusive and counts a trailing '\r': the longest line accepted has 262143 bytes.
constexpr size_t maxLineLength = 256 * 1024;

// Keeps only the last `count` lines that pass through it.
class LineRing {
  public:
    // `count` must be at least 1, because push and take divide by the number of slots; tailFile
    // refuses less.
    explicit LineRing(size_t count) : slots_(count) {}

    void push(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Copies the text, so the caller may reuse its buffer afterwards.
        slots_[seen_ % slots_.size()].assign(line);
        ++seen_;
    }

    std::vector<std::string> take() && {
        size_t n = std::min(seen_, slots_.size());
        size_t oldest = seen_ > slots_.size() ? seen_ % slots_.size() : 0;
        std::vector<std::string> lines;
        lines.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            lines.push_back(std::move(slots_[(oldest + i) % slots_.size()]));
        }
        return lines;
    }

  private:
    std::vector<std::string> slots_;
    size_t seen_ = 0;
};

}  // namespace

Result<std::vector<std::string>> tailFile(const std::string& path, int count) {
    if (count < 1) return failf("tail {}: line count {} is below 1", path, count);
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));

    LineRing ring(static_cast<size_t>(count));
    std::string partial;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return wrapf(fs::sysError("read", path, errno), "scan {}: {}", path);
        if (n == 0) break;
        std::string_view chunk(buf, static_cast<size_t>(n));
        for (size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
            if (partial.size() + newline >= maxLineLength) {
                return failf("scan {}: line too long", path);
            }
            if (partial.empty()) {
                ring.push(chunk.substr(0, newline));
            } else {
                partial.append(chunk.substr(0, newline));
                ring.push(partial);
                partial.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
        partial.append(chunk);
        if (partial.size() >= maxLineLength) return failf("scan {}: line too long", path);
    }
    // A last line without a newline still counts, while a file ending in a newline adds no empty
    // line.
    if (!partial.empty()) ring.push(partial);
    return std::move(ring).take();
}

}  // namespace tamrel::fs
