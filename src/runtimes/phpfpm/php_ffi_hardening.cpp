#include "runtimes/phpfpm/php_ffi_hardening.hpp"

#include <filesystem>
#include <string>

#include <re2/re2.h>

#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

const std::string_view phpFFIDropInText =
    "; Managed by tamrel-agent (ensureFFIDisabled). Do not edit.\n"
    "; FFI::cdef hands PHP a direct line to libc, bypassing disable_functions entirely.\n"
    "; Off by default on shared hosting\n"
    "ffi.enable=0\n";

void ensureFFIDisabled() {
    for (const std::string& confDir : fs::globPaths(php::confDirsGlob())) {
        const std::string path = confDir + "/" + std::string(phpFFIDropInName);
        if (auto current = fs::readFile(path); current && *current == phpFFIDropInText) continue;
        if (auto written = fs::writeFile(path, phpFFIDropInText, {.mode = 0644}); !written) {
            logWarn("hardening: write FFI drop-in failed",
                    {{"path", path}, {"error", written.error()}});
            continue;
        }
        const std::string version =
            std::filesystem::path(confDir).parent_path().parent_path().filename().string();
        logInfo("hardening: disabled PHP FFI", {{"version", version}});
        // The branch names the services to reload, so only a well-formed one is reloaded.
        if (!RE2::FullMatch(version, patterns::phpVersionPattern())) continue;
        if (auto reloaded = ReloadAllCustomerFPMForVersion(version); !reloaded) {
            logWarn("hardening: reload PHP-FPM after FFI drop-in failed",
                    {{"version", version}, {"error", reloaded.error()}});
        }
    }
}

}  // namespace tamrel::runtimes
