#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// A directory of the agent's own in the system's temporary directory (TMPDIR, else /tmp), made
// new under a random name <prefix>XXXXXX with mode 0700, and removed with everything in it when
// the object goes (through handles: a link inside is removed, never followed).
class TempDir {
  public:
    // Fails with "mkdtemp <pattern>: <reason>".
    static Result<TempDir> create(std::string_view prefix);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }

  private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}

    std::string path_;
};

}  // namespace tamrel::fs
