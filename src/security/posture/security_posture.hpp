#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::security {

// One customer's isolation checklist. Every check that cannot be made is false (the mode empty).
struct SecurityPostureResult {
    bool FPMPool = false;           // its own FPM master's pool file exists
    bool OpenBasedir = false;       // the pool confines PHP to the customer's home
    bool DisableFunctions = false;  // the pool disables shell_exec and its kin
    bool FFIDisabled = false;       // the pool or the PHP hardening snippet switches FFI off
    bool TmpIsolated = false;       // "/tmp/<user>" is 700 and the customer's
    bool WebrootPerms = false;      // the home is 710
    bool AppArmorLoaded = false;    // the kernel has "tamrel-<user>" loaded
    std::string AppArmorMode;       // its mode as the kernel lists it
    bool SliceLimits = false;       // the customer's slice unit file exists

    static constexpr auto fields() {
        using R = SecurityPostureResult;
        return std::tuple{field("fpm_pool", &R::FPMPool),
                          field("open_basedir", &R::OpenBasedir),
                          field("disable_functions", &R::DisableFunctions),
                          field("ffi_disabled", &R::FFIDisabled),
                          field("tmp_isolated", &R::TmpIsolated),
                          field("webroot_perms", &R::WebrootPerms),
                          field("apparmor_loaded", &R::AppArmorLoaded),
                          field("apparmor_mode", &R::AppArmorMode),
                          field("slice_limits", &R::SliceLimits)};
    }
};

// The text of the customer's pool: its own master's pool, else its shared pool; empty when
// neither can be read.
std::string readSitePoolContent(const std::string& user);

// Whether the first ffi.enable line of the pool sets 0, off or false.
bool poolFFIDisabled(std::string_view poolText);

// Whether the hardening snippet of `version` (of any version when empty) sets ffi.enable=0.
bool confdFFIDisabled(const std::string& version);

// The checklist of `user`, a name of the customer pattern; reads only.
SecurityPostureResult readSecurityPosture(const std::string& user);

}  // namespace tamrel::security
