#pragma once

#include <stop_token>
#include <string>

namespace tamrel::backup::state {

// Archives the "fpm" directory of every PHP version under /etc/php, in name order, into
// "php-<version>.tar.gz" in `systemConfig`.
void archivePHPConfigs(std::stop_token stop, const std::string& systemConfig);

// Copies the host name files into `network` and archives /etc/netplan there.
void collectNetworkFiles(std::stop_token stop, const std::string& network);

}  // namespace tamrel::backup::state
