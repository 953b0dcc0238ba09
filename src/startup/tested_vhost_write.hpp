#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::startup {

// The panel's own vhost, rendered by the mail-services subsystem; a link into sites-available.

// How one vhost write judged by nginx's test ended.
struct TestedVhostWrite {
    std::optional<Error> writeError{};     // set: nothing was written
    std::optional<std::string> refused{};  // set: nginx -t's words; the original bytes are back
    bool ok() const { return !writeError && !refused; }
};

// Writes `updated` to the vhost at `path` (through its link, mode and owner kept), runs nginx -t
// and puts `original` back when the test fails. Reloading is the caller's.
TestedVhostWrite writeVhostTested(const std::string& path, std::string original,
                                  std::string_view updated);

}  // namespace tamrel::startup
