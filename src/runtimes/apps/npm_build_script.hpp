#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// True when the package.json text decodes as an object whose "scripts" member maps names to
// texts and holds a "build" script that is not blank. Any other text gives false.
bool packageHasBuildScript(std::string_view packageJson);

// packageHasBuildScript of "package.json" in the customer's `documentRoot`, read beneath `home`
// without following a link and only when it is a regular file (the customer owns that tree);
// false when it cannot be read.
bool npmHasBuildScript(const std::string& home, const std::string& documentRoot);

}  // namespace tamrel::runtimes
