/*
 * Builds the names of PHP archives and finds the directory to unpack an archive in, trying the
 * service table first, then the PHP name pattern, then the general configuration root.
 */
#include "backup/state/state_layout.hpp"
#include "core/host/host_paths.hpp"
#include "core/php/php_paths.hpp"

#include <fmt/format.h>

namespace tamrel::backup::state {

std::string phpArchiveName(std::string_view version) {
    return fmt::format("php-{}.tar.gz", version);
}

std::string archiveDestination(std::string_view archive) {
    for (const ServiceArchive& row : nodeServiceArchives) {
        if (row.archive == archive) {
            return std::string(row.source.substr(0, row.source.rfind('/') + 1));
        }
    }
    constexpr std::string_view php = "php-", suffix = ".tar.gz";
    // The strict size comparison demands at least one version character: "php-.tar.gz" has exactly
    // 4 + 7 characters and falls through to the configuration root.
    if (archive.starts_with(php) && archive.ends_with(suffix) &&
        archive.size() > php.size() + suffix.size()) {
        std::string_view version =
            archive.substr(php.size(), archive.size() - php.size() - suffix.size());
        // A name from a restored snapshot never leads the archive out of php::configRoot().
        if (version.find('/') == std::string_view::npos && version != "." && version != "..") {
            return fmt::format("{}/{}/", php::configRoot(), version);
        }
    }
    return std::string(host::configRoot) + "/";
}

}  // namespace tamrel::backup::state
