/*
 * Uses the agent's pid, since /proc/self would mean the program reading it.
 */
#include "core/fs/held_path.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace tamrel::fs {

std::string heldPath(int fd) {
    return fmt::format("/proc/{}/fd/{}", ::getpid(), fd);
}

}  // namespace tamrel::fs
