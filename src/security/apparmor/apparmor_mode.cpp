/*
 * Switches the customer AppArmor profiles between complain and enforce and remembers the chosen
 * mode. SetAppArmorMode checks its preconditions, takes the lock shared through
 * sites::appArmorModeLock, and then for each profile file rewrites the flags and has
 * apparmor_parser reload it. The mode file is written after all profiles were tried, and failures
 * are counted instead of stopping the pass.
 */
#include "security/apparmor/apparmor_mode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/text/replace_all.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "sites/accounts/apparmor_profile.hpp"

namespace tamrel::security::apparmor {

namespace {

// mkdir -p with `mode` for every directory it makes; existing ones stay as they are.
Result<void> makeModeFileDirectory(const std::filesystem::path& dir) {
    // Recurses to the nearest existing directory and makes the missing ones on the way back,
    // parents first. The recursion also ends at the root, which is its own parent, and at a
    // relative path with no parent left.
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = makeModeFileDirectory(dir.parent_path()); !parent) return parent;
    }
    // EEXIST is accepted because another process may have made the directory since the check
    // above.
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
        return fail("mkdir " + dir.string() + ": " + std::generic_category().message(errno));
    }
    return {};
}

// Rewrites and reloads one profile file; false when any step failed (logged).
bool switchProfileFile(const std::string& path, const std::string& mode) {
    auto text = fs::readFile(path);
    if (!text) {
        logWarn("apparmor: read profile failed", {{"path", path}, {"error", text.error()}});
        return false;
    }
    // The file has to be written before the reload, since the parser reads the profile from this
    // path. If the reload then fails, the file already carries the new mode.
    auto written =
        fs::writeFile(path, rewriteProfileMode(*text, mode), {.mode = 0644, .keepExisting = true});
    if (!written) {
        logWarn("apparmor: write profile failed", {{"path", path}, {"error", written.error()}});
        return false;
    }
    // "-r" replaces a profile the kernel already holds.
    exec::CheckedRun reload =
        exec::runChecked({"apparmor_parser", "-r", path}, {.capture = exec::Capture::combined});
    if (!reload.ok()) {
        logWarn("apparmor: reload failed",
                {{"path", path}, {"output", reload.said()}, {"error", *reload.failure}});
        return false;
    }
    return true;
}

}  // namespace

Result<void> writeAppArmorMode(const std::string& mode) {
    std::filesystem::path file(sites::appArmorModePath);
    if (auto dir = makeModeFileDirectory(file.parent_path()); !dir) return dir;
    return fs::writeFile(file.string(), mode, {.mode = 0600, .keepExisting = true});
}

std::string rewriteProfileMode(std::string_view profile, std::string_view mode) {
    if (mode == "enforce") {
        // A profile already in the wanted mode contains no match and comes back unchanged, so
        // switching twice does no harm.
        return text::replaceAll(std::string(profile), "flags=(complain)", "flags=(enforce)");
    }
    return text::replaceAll(std::string(profile), "flags=(enforce)", "flags=(complain)");
}

Result<void> SetAppArmorMode(const std::string& mode) {
    if (mode != "complain" && mode != "enforce") {
        // dump() quotes and escapes the word; the replace handler keeps it from throwing when the
        // text is not valid UTF-8.
        return fail("invalid apparmor mode: " +
                    Json(mode).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    std::error_code ec;
    if (!std::filesystem::exists(appArmorKernelDir, ec)) {
        return fail("apparmor kernel module not available");
    }
    // Checked before any file is touched; otherwise every profile would be rewritten and then fail
    // to reload.
    if (!exec::lookPath("apparmor_parser")) return fail("apparmor_parser not found");

    // Held over the whole switch: profiles, reloads and mode file change as one.
    std::lock_guard hold(sites::appArmorModeLock());
    // Without customer profiles the loop does nothing, and the call still persists the mode and
    // succeeds.
    std::vector<std::string> profiles = fs::globPaths(customerProfilePattern);
    int failed = 0;
    for (const std::string& path : profiles) {
        if (!switchProfileFile(path, mode)) ++failed;
    }
    // A mode file that cannot be written costs a warning and does not count as a failed profile.
    if (auto persisted = writeAppArmorMode(mode); !persisted) {
        logWarn("apparmor: persist mode failed", {{"error", persisted.error()}});
    }
    int total = static_cast<int>(profiles.size());
    logInfo("apparmor: mode switched", {{"mode", mode}, {"total", total}, {"failed", failed}});
    // Profiles that did switch stay switched: with 2 failures among 5, three run in the new mode
    // and the caller still gets an error.
    if (failed > 0) {
        return failf("{} of {} profiles failed to switch to {} mode", failed, total, mode);
    }
    return {};
}

}  // namespace tamrel::security::apparmor
