#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"

namespace tamrel::test {

// An unnamed in-memory file holding `bytes`, read from its start.
inline fs::UniqueFd fileWith(std::string_view bytes) {
    fs::UniqueFd fd(::memfd_create("test-file", MFD_CLOEXEC));
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

}  // namespace tamrel::test
