#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "sites/vhosts/nginx_include_dirs.hpp"

namespace tamrel::sites {

// The files the agent keeps per customer are found by name patterns: "<user>-*.conf" for the
// site vhosts, the customer's own folder for the htpasswd and sub-path include files
// (customer::customerDropinDir). A customer name may hold "-", so the pattern of alice also
// matches the files of alice-shop.
// A file belongs to the customer its text names (the agent's header line or the logs directory
// of its log lines, see vhostFileCustomer); a file whose text names nobody belongs to the
// customer with the longest existing account name that its file name begins with, followed by
// the separator.

// True when `fileName` starts with the name of another existing account that extends `user`
// followed by `separator` ("alice-shop-" for user alice and separator '-').
bool namedForLongerCustomer(std::string_view fileName, const std::string& user, char separator);

// True when the vhost file at `path` ("<user>-….conf") belongs to the customer.
bool vhostFileBelongsTo(const std::string& path, const std::string& user);

// The customer's site vhosts in NGINX_CONFIG_DIR, in name order: the files "<user>-*.conf", and
// with `withDisabled` also "<user>-*.conf.disabled", that belong to the customer.
std::vector<std::string> customerVhostFiles(const Config& cfg, const std::string& user,
                                            bool withDisabled);

// The customer's nginx include files: the htpasswd, WordPress and PrestaShop drop-ins in the
// customer's folder of each drop-in directory, its error documents and custom directives.
std::vector<std::string> customerIncludeFiles(const std::string& user,
                                              const NginxIncludeDirs& dirs = {});

}  // namespace tamrel::sites
