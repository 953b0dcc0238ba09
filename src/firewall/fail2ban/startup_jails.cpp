#include "firewall/fail2ban/startup_jails.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/sys_error.hpp"
#include "core/log/log.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "firewall/fail2ban/fail2ban_client.hpp"
#include "firewall/fail2ban/panel_jail_file.hpp"

namespace tamrel::firewall {

namespace {

// Postfix on Debian logs under its instance unit postfix@-.service (postfix.service only runs
// /bin/true), so that is the unit both postfix jails read.
constexpr std::string_view baseJail = R"(# Managed by tamrel Sitedesk — DO NOT EDIT by hand.
# Enables brute-force protection for services the Debian default misses.
# Custom tweaks go in a separate jail.d-file; this one is overwritten on
# every agent restart.
#
# backend = systemd is used everywhere because modern Debian (12+) has
# rsyslog optional — /var/log/mail.log and /var/log/proftpd/proftpd.log
# often don't exist, which causes fail2ban to ERROR "Have not found any
# log file" and refuse to load the entire config. journald is always
# there and already stores all the failed-auth events we care about.

[DEFAULT]
# Bantime 1h, 5 fails within 10min window. Conservative — operators
# can override by dropping their own jail.d-file with stricter values.
bantime  = 3600
findtime = 600
maxretry = 5
# Make sure fail2ban uses nftables (not iptables) since the panel already
# manages nftables as its firewall backend.
banaction = nftables
banaction_allports = nftables[type=allports]
backend  = systemd

[sshd]
enabled = true

[proftpd]
enabled      = true
port         = ftp,ftp-data,ftps,ftps-data
journalmatch = _SYSTEMD_UNIT=proftpd.service

[postfix-sasl]
enabled      = true
# Debian ships filter.d/postfix-sasl.conf empty — explicitly point to the
# auth mode of the postfix filter so SASL failures are actually matched.
filter       = postfix[mode=auth]
port         = smtp,465,submission
findtime     = 3600
maxretry     = 3
journalmatch = _SYSTEMD_UNIT=postfix@-.service

[postfix]
enabled      = true
port         = smtp,465,submission
journalmatch = _SYSTEMD_UNIT=postfix@-.service

[dovecot]
enabled      = true
port         = pop3,pop3s,imap,imaps,submission,465,sieve
journalmatch = _SYSTEMD_UNIT=dovecot.service
)";

constexpr std::string_view wpLoginFilter = R"(# Managed by tamrel Sitedesk — DO NOT EDIT by hand.
# Matches the panel's nginx access-log format (log_format veltrax, see
# role_setup configureNginxTrafficLog):
#   $remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent" $request_length
# Any GET/POST against wp-login.php counts — see ensureWPLoginFail2banJail
# for why status can't be used to isolate failed logins specifically.

[Definition]
failregex = ^<HOST> -.*"(GET|POST) /wp-login\.php
ignoreregex =
)";

// The access logs of every site are spliced in at {0}.
constexpr std::string_view wpLoginJailFormat =
    R"(# Managed by tamrel Sitedesk — DO NOT EDIT by hand.
# Bans IPs hammering wp-login.php (login attempts + password-reset requests)
# across every customer site. See ensureWPLoginFail2banJail for rationale.

[tamrel-wp-login]
enabled  = true
filter   = tamrel-wp-login
backend  = auto
logpath  = {0}
           /var/log/tamrel/f2b-wp-login-placeholder.log
port     = http,https
banaction = nftables
bantime  = 3600
findtime = 600
maxretry = 8
)";

// New files get 0644; an operator's mode on an existing one stays.
constexpr fs::WriteOptions jailFileOptions{.mode = 0644, .keepExisting = true};

// Writes `text` when the file differs; true when it was written. A failed write is logged and
// counts as no change.
bool writeIfChanged(const std::string& path, std::string_view text) {
    auto written = fs::writeIfChanged(path, text, jailFileOptions);
    if (!written) {
        logWarn("fail2ban: write config failed", {{"path", path}, {"error", written.error()}});
        return false;
    }
    return *written;
}

// The log texts of one step's enable, reload and restart.
struct ActivationTexts {
    std::string_view enableFailed;
    std::string_view reloadFellBack;
    std::string_view restartFailed;
};

// Enables and starts fail2ban, then reloads it, restarting it when the reload fails. False when
// fail2ban could be neither enabled nor reloaded or restarted (each failure logged).
bool activateFail2ban(const ActivationTexts& texts) {
    if (exec::CheckedRun enabled = systemd::enableNow("fail2ban"); !enabled.ok()) {
        logWarn(texts.enableFailed, {{"error", enabled.error()}});
        return false;
    }
    exec::CheckedRun reloaded = reloadFail2ban();
    if (reloaded.ok()) return true;
    logInfo(texts.reloadFellBack, {{"reload_out", reloaded.said()}});
    if (exec::CheckedRun restarted = systemd::restart("fail2ban"); !restarted.ok()) {
        logWarn(texts.restartFailed, {{"error", restarted.error()}});
        return false;
    }
    return true;
}

}  // namespace

std::string_view baseJailText() {
    return baseJail;
}

std::string_view wpLoginFilterText() {
    return wpLoginFilter;
}

std::string_view wpLoginJailText() {
    static const std::string text =
        fmt::format(fmt::runtime(wpLoginJailFormat), sitelogs::allAccessLogsGlob());
    return text;
}

void ensureFail2banJails() {
    if (!fail2banInstalled()) return;
    const bool moved = moveLegacyPanelJailFile();
    auto written = fs::writeIfChanged(fail2ban::baseJail(), baseJail, jailFileOptions);
    if (!written) {
        logWarn("fail2ban: write jail config failed", {{"error", written.error()}});
        if (!moved) return;
    } else if (!*written && !moved) {
        return;
    }
    if (!activateFail2ban(
            {.enableFailed = "fail2ban: enable+start failed",
             .reloadFellBack = "fail2ban: reload failed, falling back to full restart",
             .restartFailed = "fail2ban: restart failed"})) {
        return;
    }
    logInfo("fail2ban: jails enabled — proftpd, postfix, dovecot + sshd baseline");
}

void ensureWPLoginLogpathPlaceholder() {
    std::error_code ec;
    std::filesystem::create_directories(fail2ban::wpLoginPlaceholderDir(), ec);
    if (ec) {
        logWarn("fail2ban: could not create wp-login placeholder dir",
                {{"error", fs::sysError("mkdir", fail2ban::wpLoginPlaceholderDir(), ec.value())}});
        return;
    }
    // Created when missing, never truncated: the file only has to exist.
    int fd = ::open(fail2ban::wpLoginPlaceholderLog(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        logWarn("fail2ban: could not create wp-login placeholder log",
                {{"error", fs::sysError("open", fail2ban::wpLoginPlaceholderLog(), errno)}});
        return;
    }
    ::close(fd);
}

void ensureWPLoginFail2banJail() {
    if (!fail2banInstalled()) return;
    ensureWPLoginLogpathPlaceholder();
    const bool filterWritten = writeIfChanged(fail2ban::wpLoginFilter(), wpLoginFilter);
    const bool jailWritten = writeIfChanged(fail2ban::wpLoginJail(), wpLoginJailText());
    const bool running = systemd::isActiveOrReloading("fail2ban");
    if (!filterWritten && !jailWritten && running) return;
    if (!activateFail2ban(
            {.enableFailed = "fail2ban: enable+start failed (wp-login jail)",
             .reloadFellBack =
                 "fail2ban: reload failed, falling back to full restart (wp-login jail)",
             .restartFailed = "fail2ban: restart failed (wp-login jail)"})) {
        return;
    }
    logInfo("fail2ban: wp-login jail enabled — bans wp-login.php request floods fleet-wide");
}

}  // namespace tamrel::firewall
