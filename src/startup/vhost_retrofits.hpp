#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "startup/vhost_files.hpp"

namespace tamrel::startup {

// Text retrofits that give vhosts written by older versions what the current templates write,
// without rendering them again. Each inserts its block before every line that starts with its
// anchor (at four blanks' indentation, so once in each server block) and leaves a file that
// holds its marker anywhere. They return the files they changed.
std::vector<patchedVhostFile> patchWordPressPHPDenyRules(const std::string& vhostDir);
std::vector<patchedVhostFile> patchWellKnownLocation(const std::string& vhostDir);

// Tests nginx with the patched files and reloads it, or puts every one of them back when the
// test fails. `label` names the retrofit in the log.
void applyPatchedVhosts(const std::vector<patchedVhostFile>& files, std::string_view label);

// The two retrofits on nginx::sitesEnabledDir().
void retrofitWordPressPHPDenyRules();
void retrofitWellKnownLocation();

}  // namespace tamrel::startup
