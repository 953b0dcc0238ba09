#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

// A file of the agent's own in the system's temporary directory (TMPDIR, else /tmp), made
// new under a random name of the form <prefix>XXXXXX<suffix> with mode 0600, and removed when
// the object goes.
class TempFile {
  public:
    // Fails with "create temp file <pattern>: <reason>".
    static Result<TempFile> create(std::string_view prefix, std::string_view suffix);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    // Open for writing until closed; the file stays until the object goes.
    UniqueFd& fd() { return fd_; }

  private:
    TempFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::string path_;
    UniqueFd fd_;
};

}  // namespace tamrel::fs
