/*
 * Gathers the host's PHP-FPM and network configuration into the directories given by the caller.
 * The FPM directory of each PHP version and the netplan directory become archives, while single
 * network files are copied. Results of the archive calls are dropped, so one failed archive does
 * not keep the remaining ones from being tried.
 */
#include "backup/state/collect_common.hpp"

#include <dirent.h>

#include <algorithm>
#include <vector>

#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "core/host/host_paths.hpp"
#include "core/php/php_paths.hpp"

namespace tamrel::backup::state {

void archivePHPConfigs(std::stop_token stop, const std::string& systemConfig) {
    std::vector<std::string> versions;
    // If the directory cannot be opened, the list stays empty and nothing is archived.
    if (DIR* dir = ::opendir(php::configRoot())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            versions.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the archives come in the same order on each run.
    std::ranges::sort(versions);
    for (const std::string& version : versions) {
        std::string entry = std::string(php::configRoot()) + "/" + version;
        // A link in php::configRoot() is not a version of its own.
        if (!isDirectoryNoFollow(entry) || !isDirectory(entry + "/fpm")) continue;
        (void)tarDir(stop, systemConfig + "/" + phpArchiveName(version), entry + "/fpm");
    }
}

void collectNetworkFiles(std::stop_token stop, const std::string& network) {
    for (std::string_view file : networkFiles) {
        std::string source(file);
        // Only the part after the last slash is kept, so "/etc/hosts" would be stored as "hosts".
        copyFile(source, network + "/" + source.substr(source.rfind('/') + 1));
    }
    if (pathExists(host::interfacesPath)) copyFile(host::interfacesPath, network + "/interfaces");
    if (pathExists(host::netplanDir)) {
        (void)tarDir(stop, network + "/netplan.tar.gz", host::netplanDir);
    }
}

}  // namespace tamrel::backup::state
