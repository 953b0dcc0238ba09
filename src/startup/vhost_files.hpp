#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::startup {

// The "*.conf" entries of a vhost directory, in lexical order.
std::vector<std::string> vhostFiles(const std::string& dir);

// The file behind `path`: the target of a link (the panel vhost and a renamed default
// site are links into sites-available), else the path itself. Writes go there, so an
// atomic replacement never turns the link into a file of its own.
Result<std::string> fileBehindLink(const std::string& path);

// A vhost file changed by a start-up step, with the bytes it held before, kept until the change
// has passed nginx's test. `path` is the file written, never a link.
struct patchedVhostFile {
    std::string path;
    std::string original;
};

// Replaces the text of the vhost at `path` (written aside and renamed, keeping the file's mode
// and owner; through a link the linked file is written and the link stays) and returns what was
// changed.
Result<patchedVhostFile> rewriteVhost(const std::string& path, std::string original,
                                      std::string_view content);

// Puts every file's original bytes back (mode 0644 for a file that has vanished meanwhile);
// a write that fails is logged and the others go on.
void restoreVhosts(const std::vector<patchedVhostFile>& files);

}  // namespace tamrel::startup
