#include "backup/state/collect_common.hpp"

#include <dirent.h>

#include <algorithm>
#include <vector>

#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"

namespace tamrel::backup::state {

void archivePHPConfigs(std::stop_token stop, const std::string& systemConfig) {
    std::vector<std::string> versions;
    if (DIR* dir = ::opendir(phpConfigRoot)) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            versions.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    std::ranges::sort(versions);
    for (const std::string& version : versions) {
        std::string entry = std::string(phpConfigRoot) + "/" + version;
        // A link in /etc/php is not a version of its own.
        if (!isDirectoryNoFollow(entry) || !isDirectory(entry + "/fpm")) continue;
        (void)tarDir(stop, systemConfig + "/" + phpArchiveName(version), entry + "/fpm");
    }
}

void collectNetworkFiles(std::stop_token stop, const std::string& network) {
    for (std::string_view file : networkFiles) {
        std::string source(file);
        copyFile(source, network + "/" + source.substr(source.rfind('/') + 1));
    }
    if (pathExists(interfacesFile)) copyFile(interfacesFile, network + "/interfaces");
    if (pathExists(netplanDir)) (void)tarDir(stop, network + "/netplan.tar.gz", netplanDir);
}

}  // namespace tamrel::backup::state
