#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "roles/php_branches/ioncube.hpp"

namespace tamrel::roles {

// Where a branch comes from: the external PHP repository's host and the ionCube archive.
struct PHPBranchSources {
    std::string repositoryHost;
    // The fingerprints its key must have when the host has none yet; empty: any.
    std::vector<std::string> repositoryKey;
    IonCubeSource ionCube;
};

// What an install of a branch put in place: the packages installed (the three core packages,
// then the module packages that installed) and the module names whose package failed.
struct PHPInstallOutcome {
    std::vector<std::string> installed;
    std::vector<std::string> skipped;
};

// Installs the branch `version` (already checked against the branch pattern): repository, core
// packages, module packages, enabled modules, the FPM service and the ionCube loader. Only the
// core packages decide: their failure gives apt-get's combined output as the error text; every
// later step fails softly with a warning.
Result<PHPInstallOutcome> installPHPVersion(const std::string& version,
                                            const PHPBranchSources& sources);

// "PHP <version> installiert (<n> Module[, <k> übersprungen: <names>])".
std::string phpInstallMessage(const std::string& version, const PHPInstallOutcome& outcome);

}  // namespace tamrel::roles
