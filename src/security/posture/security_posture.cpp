/*
 * Builds a customer's isolation checklist from what the host shows: files that exist, permission
 * bits, PHP configuration text and the loaded AppArmor profiles. readSecurityPosture drives the
 * helpers and reads the pool text once, so the checks based on it judge the same string. A pool
 * that cannot be read becomes empty text, which contains no directive and so fails those checks
 * without an error path.
 */
#include "security/posture/security_posture.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/customer/customer_paths.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/php/php_paths.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/shared_pool_version.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "security/apparmor/loaded_profiles.hpp"

namespace tamrel::security {

namespace {

// The posture looks at homes under the fixed customer root, whatever WEB_ROOT says.

bool statusQuerySucceeds(const std::string& path) {
    // stat follows links, so a link whose target is gone counts as missing, as does a path that
    // may not be searched.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The file's text with every blank removed holds `needle`.
bool fileHas(const std::string& path, std::string_view needle) {
    auto text = fs::readFile(path);
    if (!text) return false;
    // Only the space character goes: "ffi.enable = 0" becomes "ffi.enable=0", while line breaks
    // still keep neighbouring lines apart.
    std::erase(*text, ' ');
    return text->find(needle) != std::string::npos;
}

// The entry itself (a link is not followed) has exactly the permission bits `mode`: a special
// bit never matches, as the octal text of the bits would carry a fourth digit.
std::optional<struct stat> entryWithMode(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != mode) return std::nullopt;
    return st;
}

// Resolves the entry's uid to a name and compares names; a uid without a passwd entry, or a failed
// lookup, counts as not owned.
bool ownedBy(const struct stat& st, const std::string& user) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    // pw_name points into this buffer, so it must live until the comparison is done.
    std::vector<char> buf(16384);
    return ::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
           user == found->pw_name;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for a negative char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string readSitePoolContent(const std::string& user) {
    // A pool file that can be read but is empty still wins here; the shared pool is tried only
    // when the read fails.
    if (auto own = fs::readFile(runtimes::customerFPMPoolPath(user))) return std::move(*own);
    std::vector<std::string> shared = fs::globPaths(php::customerPoolGlob(user));
    if (shared.empty()) return {};
    return fs::readFile(shared.front()).value_or("");
}

bool poolFFIDisabled(std::string_view pool) {
    while (!pool.empty()) {
        size_t end = pool.find('\n');
        std::string_view line = text::trimSpace(pool.substr(0, end));
        // After a last line without a newline the view becomes empty, which ends the loop.
        pool = end == std::string_view::npos ? std::string_view{} : pool.substr(end + 1);
        if (!line.starts_with("php_admin_value[ffi.enable]") &&
            !line.starts_with("php_value[ffi.enable]")) {
            continue;
        }
        size_t eq = line.find('=');
        // A directive without "=" decides nothing, so the search goes on to the next line.
        if (eq == std::string_view::npos || eq == 0) continue;
        // For "php_admin_value[ffi.enable] = Off" the text after "=" is trimmed and lowered to
        // "off", which gives true.
        std::string value = lowerCase(text::trimSpace(line.substr(eq + 1)));
        return value == "0" || value == "off" || value == "false";
    }
    return false;
}

bool confdFFIDisabled(const std::string& version) {
    if (!version.empty()) return fileHas(php::hardeningIni(version), "ffi.enable=0");
    return std::ranges::any_of(fs::globPaths(php::hardeningIniGlob()), [](const std::string& path) {
        return fileHas(path, "ffi.enable=0");
    });
}

SecurityPostureResult readSecurityPosture(const std::string& user) {
    SecurityPostureResult r;
    r.FPMPool = statusQuerySucceeds(runtimes::customerFPMPoolPath(user));
    std::string pool = readSitePoolContent(user);
    r.OpenBasedir =
        pool.find("open_basedir]") != std::string::npos &&
        pool.find(std::string(customer::fixedCustomersRoot) + "/" + user) != std::string::npos;
    r.DisableFunctions = pool.find("disable_functions]") != std::string::npos &&
                         pool.find("shell_exec") != std::string::npos;
    // The PHP version is detected only when the pool itself does not switch FFI off.
    r.FFIDisabled =
        poolFFIDisabled(pool) || confdFFIDisabled(runtimes::detectPHPVersionForUser(user));
    auto tmp = entryWithMode("/tmp/" + user, 0700);
    // Mode and owner come from the same lstat result, so they describe one entry.
    r.TmpIsolated = tmp && ownedBy(*tmp, user);
    r.WebrootPerms =
        entryWithMode(std::string(customer::fixedCustomersRoot) + "/" + user, 0710).has_value();
    apparmor::LoadedProfileState profile = apparmor::loadedProfileState(
        apparmor::readLoadedProfiles().value_or(""), apparmor::customerProfileName(user));
    r.AppArmorLoaded = profile.loaded;
    r.AppArmorMode = profile.mode;
    r.SliceLimits = statusQuerySucceeds(runtimes::customerSliceUnitPath(user));
    return r;
}

}  // namespace tamrel::security
