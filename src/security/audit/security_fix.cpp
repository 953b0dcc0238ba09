#include "security/audit/security_fix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <memory>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/trim_space.hpp"
#include "security/config/ssh_directives.hpp"

namespace tamrel::security {

namespace {

constexpr const char* homesDir = "/home";
constexpr const char* rootKeyFile = "/root/.ssh/authorized_keys";
constexpr const char* sshJailText =
    "[sshd]\nenabled = true\nport = ssh\nfilter = sshd\nlogpath = /var/log/auth.log\n"
    "maxretry = 5\nbantime = 3600\n";

constexpr std::array fixableChecks = {"ssh_port",           "ssh_root_login",  "ssh_password_auth",
                                      "firewall_active",    "fail2ban_active", "fail2ban_ssh_jail",
                                      "unattended_upgrades"};

bool holdsAKey(const Result<std::string>& text) {
    return text && !text::trimSpace(*text).empty();
}

// A failed step: logged as the warning `what` and returned as the fix's failure.
Result<void> fixStep(const exec::CheckedRun& run, std::string_view what) {
    if (run.ok()) return {};
    logWarn(what, {{"error", run.error()}});
    return std::unexpected(run.error());
}

Result<SecurityFix> disableSSHLogin(std::stop_token stop, std::string_view directive,
                                    std::string result) {
    if (auto set = setSSHDirective(std::move(stop), directive, "no"); !set) {
        return std::unexpected(set.error());
    }
    return SecurityFix{true, std::move(result)};
}

}  // namespace

bool hasNonRootSSHKey() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(homesDir), ::closedir);
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
            continue;
        }
        const std::string home = std::string(homesDir) + "/" + entry->d_name;
        if (holdsAKey(fs::readCustomerFile(home, home + "/.ssh/authorized_keys"))) return true;
    }
    return false;
}

bool hasAnySSHKey() {
    return holdsAKey(fs::readFile(rootKeyFile)) || hasNonRootSSHKey();
}

bool isFixableCheck(std::string_view check) {
    for (std::string_view id : fixableChecks) {
        if (id == check) return true;
    }
    return false;
}

Result<SecurityFix> fixSecurityIssue(std::string_view check, std::stop_token stop) {
    if (check == "ssh_port") {
        return SecurityFix{false,
                           "SSH-Port in Einstellungen \u2192 Sicherheit ändern \u2014 Firewall und "
                           "SSH-Dienst werden dabei automatisch und sicher mit umgestellt"};
    }
    if (check == "ssh_root_login") {
        if (!hasNonRootSSHKey()) {
            return SecurityFix{
                false,
                "Kann Root-Login nicht deaktivieren \u2014 kein anderer Benutzer hat "
                "einen SSH-Key. Bitte erst einen SSH-Key für einen Benutzer "
                "hinterlegen."};
        }
        return disableSSHLogin(std::move(stop), "PermitRootLogin", "SSH root login disabled");
    }
    if (check == "ssh_password_auth") {
        if (!hasAnySSHKey()) {
            return SecurityFix{false,
                               "Kann Passwort-Authentifizierung nicht deaktivieren \u2014 kein "
                               "Benutzer hat einen SSH-Key. Sie würden sich aussperren!"};
        }
        return disableSSHLogin(std::move(stop), "PasswordAuthentication",
                               "SSH password authentication disabled");
    }
    if (check == "firewall_active") {
        if (auto ok =
                fixStep(systemd::enableNow("nftables"), "security fix: enable nftables failed");
            !ok) {
            return std::unexpected(ok.error());
        }
        return SecurityFix{true, "nftables firewall enabled"};
    }
    if (check == "fail2ban_active") {
        if (auto ok =
                fixStep(systemd::enableNow("fail2ban"), "security fix: enable fail2ban failed");
            !ok) {
            return std::unexpected(ok.error());
        }
        return SecurityFix{true, "fail2ban enabled"};
    }
    if (check == "fail2ban_ssh_jail") {
        if (auto written = fs::writeFile(fail2ban::sshJail(), sshJailText, {.mode = 0644});
            !written) {
            return std::unexpected(written.error());
        }
        if (auto ok =
                fixStep(systemd::restart("fail2ban"), "security fix: restart fail2ban failed");
            !ok) {
            return std::unexpected(ok.error());
        }
        return SecurityFix{true, "fail2ban SSH jail enabled"};
    }
    if (check == "unattended_upgrades") {
        // The service is enabled even when the install fails: the package may be there already,
        // and the answer still reports the failed install.
        Result<void> installed = fixStep(
            exec::runChecked({"apt-get", "install", "-y", "unattended-upgrades"},
                             {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                              .capture = exec::Capture::combined}),
            "security fix: install unattended-upgrades failed");
        Result<void> enabled = fixStep(systemd::enableNow("unattended-upgrades"),
                                       "security fix: enable unattended-upgrades failed");
        if (!installed) return std::unexpected(installed.error());
        if (!enabled) return std::unexpected(enabled.error());
        return SecurityFix{true, "Unattended security upgrades enabled"};
    }
    return failf("unknown check: {}", check);
}

}  // namespace tamrel::security
