/*
 * Asks the current package set of the process-wide dpkg database object.
 */
#include "core/host/dpkg_installed.hpp"

#include "core/host/dpkg_database.hpp"

namespace tamrel::host {

bool isDpkgInstalled(const std::string& package) {
    return hostDpkgDatabase().packages()->installed(package);
}

}  // namespace tamrel::host
