/*
 * Keeps the last lines of a descriptor by overwriting a ring while reading to the end, then moves
 * them out in file order. Lines are copied into the ring because the reader's views do not outlast
 * its next call.
 */
#include "core/host/tail_descriptor.hpp"

#include <algorithm>

#include "core/host/line_reader.hpp"

namespace tamrel::host {

namespace {

constexpr size_t maxLineLength = size_t{256} << 10;

}  // namespace

Result<std::vector<std::string>> tailDescriptor(int fd, std::string_view path, int count) {
    if (count < 1) return failf("tail {}: line count {} is below 1", path, count);
    // A ring of `count` slots: slot seen % count holds the newest line.
    std::vector<std::string> ring(static_cast<size_t>(count));
    size_t seen = 0;
    LineReader reader(fd, maxLineLength);
    while (auto line = reader.next()) ring[seen++ % ring.size()].assign(*line);
    if (auto failed = reader.failure(path)) return std::unexpected(std::move(*failed));

    size_t kept = std::min(seen, ring.size());
    size_t oldest = seen > ring.size() ? seen % ring.size() : 0;
    std::vector<std::string> lines;
    lines.reserve(kept);
    for (size_t i = 0; i < kept; ++i) lines.push_back(std::move(ring[(oldest + i) % ring.size()]));
    return lines;
}

}  // namespace tamrel::host
