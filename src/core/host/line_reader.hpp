#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::host {

// Reads the lines of an already opened descriptor in large blocks, without copying a line out of
// its block: each line is a view that stays valid until the next call. Lines are split at line
// feeds; the line feed and one carriage return before it are left out; a last line without a line
// feed is a line too. The descriptor stays the caller's.
class LineReader {
  public:
    // `maxLine`: the longest line accepted, in bytes without its line end.
    LineReader(int fd, size_t maxLine);

    // The next line, or nullopt at the end of the file or at the first failure (see failure()).
    std::optional<std::string_view> next();

    // After next() gave nullopt: why, "line too long" or the read error; nothing at the end of
    // the file. `path` names the file in the text.
    std::optional<Error> failure(std::string_view path) const;

  private:
    bool fill();

    int fd_;
    size_t maxLine_;
    std::vector<char> buf_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool tooLong_ = false;
    int readErrno_ = 0;
};

}  // namespace tamrel::host
