#include "sites/accounts/apparmor_profile.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/lock/shared_run.hpp"
#include "core/log/log.hpp"
#include "core/paths/apparmor_paths.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sites {

std::string readAppArmorMode() {
    auto text = fs::readFile(appArmorModePath);
    return text && text::trimSpace(*text) == "enforce" ? "enforce" : "complain";
}

std::mutex& appArmorModeLock() {
    static std::mutex lock;
    return lock;
}

std::string BuildAppArmorProfile(std::string_view u, std::string_view h, std::string_view t,
                                 std::string_view v, std::string_view mode) {
    return fmt::format(
        "# AppArmor profile for tamrel customer {0}\n"
        "# Auto-generated — do not edit manually.\n"
        "\n"
        "# The global tunables define the variables (such as @{{PROC}} and @{{HOME}}) that the\n"
        "# PHP abstraction and the base abstraction use, so they must be included before the\n"
        "# profile itself.\n"
        "#include <tunables/global>\n"
        "\n"
        "profile tamrel-{0} flags=({4}) {{\n"
        "  #include <abstractions/base>\n"
        "  #include <abstractions/php>\n"
        "  #include <abstractions/nameservice>\n"
        "\n"
        "  # Customer home directory — full access\n"
        "  {1}/** rw,\n"
        "  {1}/ r,\n"
        "\n"
        "  # Temp directory\n"
        "  {2}/** rw,\n"
        "  {2}/ r,\n"
        "\n"
        "  # PHP-FPM socket\n"
        "  /run/php/php{3}-fpm-{0}.sock rw,\n"
        "\n"
        "  # System libraries + PHP modules (read-only)\n"
        "  /usr/lib/** rm,\n"
        "  /usr/share/** r,\n"
        "  /etc/php/** r,\n"
        "  /etc/ssl/** r,\n"
        "  /etc/resolv.conf r,\n"
        "  /etc/hosts r,\n"
        "  /etc/nsswitch.conf r,\n"
        "  /etc/ld.so.cache r,\n"
        "  /proc/sys/kernel/random/uuid r,\n"
        "  /dev/urandom r,\n"
        "  /dev/null rw,\n"
        "\n"
        "  # This customer's own home under the fixed customer root.\n"
        "  /var/www/customers/{0}/ r,\n"
        "  /var/www/customers/{0}/** rwlk,\n"
        "\n"
        "  # Other tenants' homes under /var/www/customers stay off-limits through AppArmor's\n"
        "  # default denial: nothing above grants them. An explicit deny over all homes would\n"
        "  # also win over this customer's own rules, whatever their order.\n"
        "  deny /etc/tamrel/** r,\n"
        "  deny /root/** rwx,\n"
        "}}\n",
        u, h, t, v, mode == "enforce" ? "enforce" : "complain");
}

namespace {

// What the parser said of a profile it could not load.
struct LoadFailure {
    Error error;
    std::string said;
};

// Profiles written and waiting for the parser, and what the parser said of each once it ran.
struct ProfileLoads {
    std::mutex mutex;
    std::vector<std::string> waiting;
    std::map<std::string, std::optional<LoadFailure>, std::less<>> verdicts;
};

ProfileLoads& profileLoads() {
    static ProfileLoads loads;
    return loads;
}

// The parser goes on with the other files after one it refuses, and names the file ("for
// <path>") or the profile ("\"<name>\"") it refused; words that name none of the batch's
// profiles (no AppArmor in the kernel) concern them all.
bool namesProfile(std::string_view said, const std::string& path) {
    const std::string name(fs::baseName(path));
    return said.find("for " + path + " ") != std::string_view::npos ||
           said.find('"' + name + '"') != std::string_view::npos;
}

// Loads every profile waiting now with one parser run, under appArmorModeLock() so that a mode
// switch never interleaves with the load: the parser loads each file as it stands.
bool loadWaitingProfiles() {
    ProfileLoads& loads = profileLoads();
    std::vector<std::string> batch;
    {
        std::lock_guard lock(loads.mutex);
        batch = std::exchange(loads.waiting, {});
    }
    if (batch.empty()) return true;
    std::vector<std::string> argv{"apparmor_parser", "-r"};
    argv.insert(argv.end(), batch.begin(), batch.end());
    exec::CheckedRun loaded = [&] {
        std::lock_guard hold(appArmorModeLock());
        return exec::runChecked(std::move(argv), {.capture = exec::Capture::combined});
    }();
    const bool namesAny = !loaded.ok() && std::ranges::any_of(batch, [&](const std::string& path) {
        return namesProfile(loaded.said(), path);
    });
    std::lock_guard lock(loads.mutex);
    for (const std::string& path : batch) {
        std::optional<LoadFailure>& verdict = loads.verdicts[path];
        verdict.reset();
        if (!loaded.ok() && (!namesAny || namesProfile(loaded.said(), path))) {
            verdict = LoadFailure{*loaded.failure, std::string(loaded.said())};
        }
    }
    return true;
}

// Loads the profile at `path` with "apparmor_parser -r"; profiles of creations that wait at the
// same time share one parser run. Empty when it loaded.
std::optional<LoadFailure> loadProfile(const std::string& path) {
    static SharedRun<bool> load(loadWaitingProfiles);
    ProfileLoads& loads = profileLoads();
    {
        std::lock_guard lock(loads.mutex);
        loads.waiting.push_back(path);
    }
    // The run that took the path up has ended when this returns: a run that started after the
    // path was added to the list.
    load.run();
    std::lock_guard lock(loads.mutex);
    return loads.verdicts[path];
}

}  // namespace

void createAppArmorProfile(const std::string& user, const std::string& home,
                           const std::string& tmpDir, const std::string& phpVersion,
                           const std::string& profilesDir) {
    std::string mode;
    std::string path = profilesDir + "/" + apparmor::customerProfileName(user);
    {
        std::lock_guard hold(appArmorModeLock());
        mode = readAppArmorMode();
        auto written = fs::writeFileAtomic(
            path, BuildAppArmorProfile(user, home, tmpDir, phpVersion, mode), 0644);
        if (!written) {
            logWarn("failed to create AppArmor profile",
                    {{"error", written.error()}, {"username", user}});
            return;
        }
    }
    if (auto failed = loadProfile(path)) {
        logWarn("failed to load AppArmor profile",
                {{"error", failed->error}, {"output", failed->said}, {"username", user}});
        return;
    }
    logInfo("AppArmor profile created", {{"username", user}, {"mode", mode}});
}

}  // namespace tamrel::sites
