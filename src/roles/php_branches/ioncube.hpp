#pragma once

#include <string>
#include <string_view>

namespace tamrel::roles {

// Where the ionCube loader archive comes from: an origin serving
// /loader_downloads/ioncube_loaders_lin_x86-64.tar.gz, and a SHA-256 digest the archive must have
// in addition. The vendor's archive moves with every release, so the origin's verified HTTPS
// vouches for it (no plain http without a digest); a set digest must match as well.
struct IonCubeSource {
    std::string originUrl;
    std::string sha256;
};

// The extension directory in the output of "php -i": the text after the last "=>" of the first
// line naming extension_dir, without blanks; when there is none, /usr/lib/php/<version without
// its dot>.
std::string extensionDirFromPHPInfo(std::string_view phpInfo, std::string_view version);

// "zend_extension=<loader>\n".
std::string ionCubeIniText(std::string_view loaderPath);

// Puts the loader of `version` into the branch's extension directory from the verified archive
// (unless it is there already), writes its ini files for every SAPI the branch has, and reloads
// the branch's FPM masters. Failures are logged as warnings; the install goes on without it.
void installIonCube(const std::string& version, const IonCubeSource& source);

}  // namespace tamrel::roles
