#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/unique_fd.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// The files the agent places into an installation live in a tree the customer owns and can
// change at any moment. They are made through handles: the installation directory opened from
// the customer's home without following links, and everything below it made and written at that
// handle (fs::makeDirsAt, fs::writeFileAt), owners set on the descriptors.

// The must-use plugin directory below an installation: WordPress loads every file in it.
inline constexpr std::string_view wpMuPluginsDir = "wp-content/mu-plugins";

// "<installation>/wp-content/mu-plugins".
std::string wpMuPluginsPath(const WPSite& site);

// The must-use plugin directory of the installation held by `dirFd`, made 0755 where missing
// (new directories owned by `newOwner`, else root).
Result<fs::UniqueFd> makeWPMuPlugins(int dirFd, const WPSite& site,
                                     std::optional<fs::Ownership> newOwner);

// The installation directory of `site`, opened (O_PATH) beneath the customer's home
// WEB_ROOT/<user> without following a link.
Result<fs::UniqueFd> openWPInstallation(std::string_view webRoot, const WPSite& site);

// The customer's user and primary group ids, or nothing when the account does not exist.
std::optional<fs::Ownership> wpCustomerOwnership(const std::string& user);

// Runs a file tool (test, rm, mkdir) as the customer: what the customer cannot see or remove,
// root does not look at or remove for it either. True when it ran and succeeded.
bool customerFileToolSucceeds(const WPSite& site, const std::vector<std::string>& argv);

// Gives the entry held by `fd` (an O_PATH handle, never a link) to `owner`; failures are
// ignored: the file works either way, the owner only decides who may edit it.
void handOverHandle(int fd, const std::optional<fs::Ownership>& owner);

}  // namespace tamrel::wordpress
