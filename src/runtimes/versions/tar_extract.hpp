#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::runtimes {

// Unpacks the gzip-compressed tar archive at `archivePath` into the existing directory `dest`,
// dropping `prefix` from each member's name. Members outside the prefix, the prefix's own
// directory, members whose name climbs out with "..", hard links, devices and the like are
// skipped; a symbolic link is made only when its target, taken from the link's own directory,
// stays inside `dest`. No member is ever created or written through a symbolic link: every one is
// opened beneath `dest` without following links, and a member whose way passes a link (one the
// archive made earlier) fails the unpacking, so nothing reaches outside `dest`.
// Failures: "gzip: <why>", "tar: <why>", "tar: <name>: path passes a symbolic link", and the
// system's texts of failed file operations ("open <path>: <reason>").
Result<void> extractTarGzStrip(const std::string& archivePath, const std::string& dest,
                               std::string_view prefix);

}  // namespace tamrel::runtimes
