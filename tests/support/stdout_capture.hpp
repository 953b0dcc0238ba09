#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::test {

// Sends what the process writes to standard output (the agent's log lines) into a file while it
// exists, so a test can read the lines logged in between.
class StdoutCapture {
  public:
    StdoutCapture() : saved_(::dup(STDOUT_FILENO)) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What was written so far; the capture goes on.
    std::string text() const { return fs::readFile(path_).value_or(""); }

    // Standard output goes where it went before.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

  private:
    TempDir dir_;
    std::string path_ = dir_ / "stdout";
    int saved_;
};

}  // namespace tamrel::test
