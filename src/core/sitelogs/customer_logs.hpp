#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::sitelogs {

// The logs the site reports and the site-log routes read: the customer's site log directory
// (siteLogDir), which belongs to root. Still, nothing there is opened through a link, and only
// regular files are read: a FIFO would block a request for ever and a device never end.

// "/var/log/tamrel-sites/<user>/<name>", for messages.
std::string customerLogPath(std::string_view user, std::string_view name);

// Opens the log `name` of `user` for reading: no link anywhere below the log tree's root, no
// waiting on the open, and only a regular file with a single name (a hard link could bring in
// another customer's log). `user` and `name` must already be checked: no "/" or "..". `logsRoot`
// is the log tree's root.
Result<fs::UniqueFd> openCustomerLog(std::string_view user, std::string_view name,
                                     std::string_view logsRoot = siteLogsRoot);

// The names of the regular files "*.access.log" with a single name in the user's logs directory, in
// name order; none when the directory is missing, unreadable or a link.
std::vector<std::string> listAccessLogs(std::string_view user,
                                        std::string_view logsRoot = siteLogsRoot);

// The domain of an access log's name: "example.com.access.log" gives "example.com".
std::string_view accessLogDomain(std::string_view name);

}  // namespace tamrel::sitelogs
