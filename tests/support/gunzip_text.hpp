#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/gzip_stream.hpp"
#include "support/file_with.hpp"

namespace tamrel::test {

// The text of a complete gzip file, or why it is not one.
inline Result<std::string> gunzip(std::string_view bytes) {
    fs::UniqueFd fd = fileWith(bytes);
    auto reader = fs::GzipReader::open(fd.get());
    if (!reader) return std::unexpected(reader.error());
    std::string out;
    for (;;) {
        auto piece = reader->next();
        if (!piece) return std::unexpected(piece.error());
        if (piece->empty()) return out;
        out.append(*piece);
    }
}

}  // namespace tamrel::test
