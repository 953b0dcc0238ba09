#include "sites/accounts/apparmor_profile.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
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

void createAppArmorProfile(const std::string& user, const std::string& home,
                           const std::string& tmpDir, const std::string& phpVersion,
                           const std::string& profilesDir) {
    std::lock_guard hold(appArmorModeLock());
    std::string mode = readAppArmorMode();
    std::string path = profilesDir + "/" + apparmor::customerProfileName(user);
    auto written =
        fs::writeFileAtomic(path, BuildAppArmorProfile(user, home, tmpDir, phpVersion, mode), 0644);
    if (!written) {
        logWarn("failed to create AppArmor profile",
                {{"error", written.error()}, {"username", user}});
        return;
    }
    exec::CheckedRun loaded =
        exec::runChecked({"apparmor_parser", "-r", path}, {.capture = exec::Capture::combined});
    if (!loaded.ok()) {
        logWarn("failed to load AppArmor profile",
                {{"error", *loaded.failure}, {"output", loaded.said()}, {"username", user}});
        return;
    }
    logInfo("AppArmor profile created", {{"username", user}, {"mode", mode}});
}

}  // namespace tamrel::sites
