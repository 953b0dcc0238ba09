#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// A failed step of a backup: the answer's status, the German message for the panel user, and
// the underlying error (always present), whose text the answer carries as "error".
struct BackupError {
    int status;
    std::string message;
    Error err;
};

}  // namespace tamrel::backup
