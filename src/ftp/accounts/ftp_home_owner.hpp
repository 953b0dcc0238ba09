#pragma once

#include <string>

#include "core/customer/customer_paths.hpp"
#include "core/error/error.hpp"
#include "ftp/accounts/ftp_passwd.hpp"

namespace tamrel::ftp {

// The tree of the customers' homes, where FTP homes lie.

// The ids an account gets when its home's owner could not be determined: the web server's
// (www-data on Debian). The start-up repair of older accounts relies on this meaning.
inline constexpr FTPOwner undeterminedFTPOwner{33, 33};

// The numeric owner and group of the FTP home `path`, examined below /var/www/customers without
// following any link, so a link a customer made never lends the account another owner's ids or
// tree. A home that does not exist yet takes the ids of its nearest existing parent inside the
// customer's directory. Never fails: a path outside the tree, one that is or passes through a
// link, a missing customer directory or one that cannot be examined give undeterminedFTPOwner.
FTPOwner ftpHomeOwner(const std::string& path);

// The customer's uid and own (primary) group when ftpHomeOwner finds the home owned by the
// managed customer whose directory holds it (/var/www/customers/<customer>/…): an account runs
// as that customer and no one else, and never with the home's group (www-data, which reaches
// every customer's home). Fails when the home's owner is root, the web server, another system
// account or another customer, or could not be determined: "home <path> is owned by uid <uid>,
// not by customer <customer>" or the customer check's refusal.
Result<FTPOwner> customerFTPHomeOwner(const std::string& path);

}  // namespace tamrel::ftp
