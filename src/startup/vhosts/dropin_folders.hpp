#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::startup {

// Earlier versions named a customer's nginx drop-ins "<dir>/<user>_<rest>.conf" and its vhosts
// included "<dir>/<user>_*.conf", which also loads the drop-ins of a customer "<user>_x". These
// drop-ins now live in a folder per customer (customer::customerDropinDir); this step moves the
// files of the earlier layout there and turns the vhosts' include lines into the folder's.

enum class DropinKind { wordpress, prestashop, htpasswd };

// The customer a drop-in of the earlier layout was written for, told from what the file says
// rather than from its name alone ("bob_x_blog.conf" is bob's "/x/blog" or bob_x's "/blog"):
// a WordPress drop-in names its sub-path in its first line, a PrestaShop one its shop's sub-path,
// and an htpasswd snippet's name ends in "_<hash>" (hexadecimal). Nothing when the file does not
// tell, or the name it gives is no customer name.
std::optional<std::string> legacyDropinOwner(DropinKind kind, std::string_view fileName,
                                             std::string_view text);

// `text` with each "include <dir>/<user>_*.conf;" of the three drop-in directories turned into
// "include <dir>/<user>/*.conf;"; the same text when it holds none.
std::string withFolderDropinIncludes(std::string_view text);

// The start-up step: every drop-in of the earlier layout whose customer is known moves into the
// customer's folder (a file of that name already there is kept, the old one left with a
// warning; an unknown one stays with a warning), and every site vhost (enabled, disabled or
// saved by a suspension, in the vhost directories and sites-available) gets the folder includes.
// When anything changed nginx is tested: on success reloaded, on failure every vhost and drop-in
// is put back as it was ("dropin folders: nginx -t failed, rolled back"). A later start finds
// nothing left to do.
void moveDropinsIntoCustomerFolders(const Config& cfg);

}  // namespace tamrel::startup
