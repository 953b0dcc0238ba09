#pragma once

#include <sys/stat.h>

#include <string>

#include "core/error/error.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// The modes the permission repair gives: the home 0710 (its group www-data lets the web server
// pass, no other account does), the home's "logs" 0750, every other directory 0755, each file
// named "wp-config.php" 0640, every other entry that is no directory 0644. Links have none.
mode_t repairedMode(const struct stat& st, const std::string& relative);

// Sets the repaired modes on `start` (a confined path) and everything below it, by core's
// guarded walk (fs::walkTree), each entry before those below it; links, entries that cannot be
// read, files with several names that do not belong to the customer (they may be hard links to
// files of the system), what is mounted in the tree and what lies deeper than the walk's bound
// are left alone (logged). Returns how many mode changes succeeded; never fails.
int repairModes(const CustomerPath& start);

// Gives `start` and everything below it to the customer's user and group, links left as they
// are; the home itself goes to the customer with the group www-data, and the "logs" directory
// stays root's (the web servers write there as root). A start at or below "logs" changes nothing.
Result<void> handTreeToCustomer(const CustomerPath& start);

}  // namespace tamrel::sitetools
