#include "core/host/dpkg_version.hpp"

#include "core/host/dpkg_database.hpp"

namespace tamrel::host {

std::string dpkgVersion(const std::string& package) {
    return hostDpkgDatabase().packages()->version(package);
}

}  // namespace tamrel::host
