#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel::test {

// Holds each file opened in `dir` (each directory too, with `directories`) until `onOpen` (given
// the entry's name) has run, then lets the open go on: the moment between two of the agent's
// steps, taken without guessing a time. The open has already found its entry when it is held,
// so what `onOpen` changes meets the agent's next step. `onOpen` must open nothing in `dir`
// itself: that open would wait for this gate.
class OpenGate {
  public:
    OpenGate(const std::string& dir, std::function<void(const std::string&)> onOpen,
             bool directories = false)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << "fanotify_init: " << std::strerror(errno);
        const uint64_t mask = FAN_OPEN_PERM | FAN_EVENT_ON_CHILD | (directories ? FAN_ONDIR : 0);
        EXPECT_EQ(::fanotify_mark(fd_, FAN_MARK_ADD, mask, AT_FDCWD, dir.c_str()), 0)
            << "fanotify_mark: " << std::strerror(errno);
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this, onOpen = std::move(onOpen)] {
            alignas(fanotify_event_metadata) char buffer[4096];
            pollfd wait[] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            while (::poll(wait, 2, -1) > 0 && !(wait[1].revents & POLLIN)) {
                const ssize_t got = ::read(fd_, buffer, sizeof buffer);
                auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                for (ssize_t left = got; FAN_EVENT_OK(event, left);
                     event = FAN_EVENT_NEXT(event, left)) {
                    char path[PATH_MAX] = {};
                    const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                    (void)::readlink(link.c_str(), path, sizeof path - 1);
                    onOpen(std::filesystem::path(path).filename());
                    fanotify_response allow{event->fd, FAN_ALLOW};
                    (void)::write(fd_, &allow, sizeof allow);
                    ::close(event->fd);
                }
            }
        });
    }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;
    ~OpenGate() {
        (void)::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);  // whatever still waits is let through
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

  private:
    int fd_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace tamrel::test
