#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/host/os_release.hpp"
#include "core/json/fields.hpp"

namespace tamrel::roles {

// One entry of the software bill of materials the panel matches against vulnerability data.
struct sbomComponent {
    std::string Name;
    std::string Version;
    std::string Type;  // "operating-system" or "application"
    std::string Purl;

    static constexpr auto fields() {
        using C = sbomComponent;
        return std::tuple{field("name", &C::Name), field("version", &C::Version),
                          field("type", &C::Type), field("purl", &C::Purl)};
    }
};

struct SBOM {
    std::string OS;  // ID and VERSION_ID of os-release, joined by a blank
    std::vector<sbomComponent> Components;

    static constexpr auto fields() {
        return std::tuple{field("os", &SBOM::OS), field("components", &SBOM::Components)};
    }
};

// The operating system `os` (left out when its ID is empty), then each of the platform's core
// packages that dpkg knows (of an entry with several names, the first installed one), then each
// PHP branch of `phpBranches` (listed even when dpkg knows none of its packages, with the branch
// as its version). Package URLs carry `codename`.
SBOM generateSBOM(const host::OSRelease& os, const std::vector<std::string>& phpBranches,
                  const std::string& codename);

}  // namespace tamrel::roles
