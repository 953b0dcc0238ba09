/*
 * Builds the software inventory by asking dpkg for the version of each known package, in a fixed
 * order: operating system, core packages, PHP branches. A core package that is not installed adds
 * nothing, so the length of the list varies from host to host.
 */
#include "roles/updates/sbom.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/host/dpkg_version.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::roles {

namespace {

// The core packages in the order the panel lists them; of each row the first installed name wins.
const std::array<std::vector<std::string>, 13> sbomCorePackages = {{
    {"tamrel-sitedesk"},
    {"tamrel-agent"},
    {"nginx-core", "nginx"},
    {"mariadb-server", "mariadb-server-10.11", "default-mysql-server"},
    {"postfix"},
    {"dovecot-core"},
    {"rspamd"},
    {"pdns-server"},
    {"proftpd-core", "proftpd-basic"},
    {"unbound"},
    {"fail2ban"},
    {"apparmor"},
    {"restic"},
}};

// The version of a PHP branch: that of its common, CLI or FPM package, else the branch itself.
std::string phpBranchVersion(const std::string& branch) {
    // Branch "8.3" is looked up as php8.3-common, then php8.3-cli, then php8.3-fpm, and the first
    // version found is taken.
    for (std::string_view part : {"-common", "-cli", "-fpm"}) {
        std::string version = host::dpkgVersion(fmt::format("php{}{}", branch, part));
        if (!version.empty()) return version;
    }
    return branch;
}

}  // namespace

SBOM generateSBOM(const host::OSRelease& os, const std::vector<std::string>& phpBranches,
                  const std::string& codename) {
    SBOM sbom;
    // The trim removes the joining blank when the ID or the version is empty.
    sbom.OS = std::string(text::trimSpace(os.id + " " + os.versionId));
    if (!os.id.empty()) {
        sbom.Components.push_back({os.id, os.versionId, "operating-system",
                                   fmt::format("pkg:generic/{}@{}", os.id, os.versionId)});
    }
    for (const std::vector<std::string>& names : sbomCorePackages) {
        for (const std::string& name : names) {
            std::string version = host::dpkgVersion(name);
            if (version.empty()) continue;
            sbom.Components.push_back(
                {name, version, "application",
                 fmt::format("pkg:deb/debian/{}@{}?distro=debian-{}", name, version, codename)});
            // Stops at the first hit, so a host with both nginx-core and nginx gets one entry for
            // the row.
            break;
        }
    }
    for (const std::string& listed : phpBranches) {
        const std::string branch(text::trimSpace(listed));
        if (branch.empty()) continue;
        std::string version = phpBranchVersion(branch);
        // The entry is named after the branch, as in "php8.3", even though its version was read
        // from one of the branch's packages.
        sbom.Components.push_back(
            {"php" + branch, version, "application",
             fmt::format("pkg:deb/debian/php{}@{}?distro=debian-{}", branch, version, codename)});
    }
    return sbom;
}

}  // namespace tamrel::roles
