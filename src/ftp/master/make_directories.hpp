#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::ftp {

// Makes `path` and its missing parents. Failure: "mkdir <path>: <why>".
Result<void> makeDirectories(const std::string& path);

}  // namespace tamrel::ftp
