#pragma once

namespace tamrel::startup {

// Text retrofits that give vhosts written by older versions what the current templates write,
// without rendering them again. Each inserts its block before every line that starts with its
// anchor (at four blanks' indentation, so once in each server block) and leaves a file that
// holds its marker anywhere; nginx's test judges the changed files together and a refusal puts
// them all back. Both work on nginx::sitesEnabledDir().
void retrofitWordPressPHPDenyRules();
void retrofitWellKnownLocation();

}  // namespace tamrel::startup
