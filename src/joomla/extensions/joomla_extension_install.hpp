#pragma once

#include <stop_token>
#include <string>

#include "core/routes/refusal.hpp"
#include "joomla/extensions/joomla_download_url.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// Where an extension package comes from: a URL the agent downloads, else a file in the
// customer's home.
struct ExtensionPackage {
    std::string url;
    std::string path;
};

// Installs the package into the installation with the Joomla command line and answers its
// output. A URL is checked and downloaded by root into a new file of its own in `downloadDir`
// (empty: TMPDIR, else /tmp), removed afterwards; a path must be a regular file inside the
// customer's home. The customer then copies the package into the installation's tmp/ (made when
// missing), installs it from there and removes the copy. Refusals: no source (400), a URL not
// allowed (400), the download (500), a path that is no customer file (400), the install (500).
Outcome<std::string> installJoomlaExtension(
    const JoomlaSite& site, const ExtensionPackage& package, std::stop_token stop = {},
    const net::HostResolver& resolve = net::resolveHostAddresses, std::string downloadDir = {});

}  // namespace tamrel::joomla
