#pragma once

#include <string>
#include <vector>

namespace tamrel::php {

// The PHP-FPM branches installed below `root` (php::configRoot() on a host): the names of the
// directories that hold "fpm/php-fpm.conf", in byte order (so "8.10" comes before "8.2"), unchecked
// in form.
std::vector<std::string> phpVersionsIn(const std::string& root);

// The PHP-FPM branches installed on this host, such as 8.2 and 8.3.
std::vector<std::string> detectPHPVersions();

}  // namespace tamrel::php
