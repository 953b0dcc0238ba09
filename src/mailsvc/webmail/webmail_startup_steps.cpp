/*
 * Brings filters, webmail password change, login mechanisms and relay authentication on a mail
 * server up to date, with one function for each concern. A step first tests whether its component
 * is there and returns when it isn't; the steps return nothing, so a failure shows in the log at
 * most. Roundcube is configured by appended blocks, and a setting name inside a block is the mark
 * by which a later run sees that it is there already. Parsing is kept in functions that take text
 * and touch no file, such as authMechanismsConf and apiEnvValueIn.
 */
#include "mailsvc/webmail/webmail_startup_steps.hpp"

#include <sys/stat.h>

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/groupware/dovecot_mailboxes.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr const char* roundcubePasswordPlugin = "/usr/share/roundcube/plugins/password";
// The file name has to agree with password_driver in the block ensureRoundcubePassword appends:
// the password plugin loads drivers/tamrel.php for the driver "tamrel".
constexpr const char* roundcubePasswordDriverFile =
    "/usr/share/roundcube/plugins/password/drivers/tamrel.php";
constexpr std::string_view authMechanismsLine = "auth_mechanisms = plain login";

bool stepPathPresent(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// apt-get must not stop at a question nobody can answer, hence -y and the noninteractive front
// end.
exec::CheckedRun installPackage(std::string_view package) {
    return exec::runChecked({"apt-get", "install", "-y", std::string(package)},
                            {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                             .capture = exec::Capture::combined});
}

// doveadm with the arguments, killed after 10 s.
exec::CheckedRun doveadm(std::vector<std::string> args, std::optional<std::string> input = {},
                         exec::Capture capture = exec::Capture::separate) {
    args.insert(args.begin(), "doveadm");
    return exec::runChecked(
        std::move(args), {.input = std::move(input),
                          .capture = capture,
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10)});
}

// Appends `block` to Roundcube's configuration; false when the file could not be opened or
// written.
Result<void> appendRoundcubeBlock(std::string_view block) {
    // The file is read whole and written back with the block at its end. A failed read returns
    // before the write, so the configuration can't be replaced by the block alone. Blocks begin
    // with a newline, which keeps them off a last line that lacks one.
    auto current = fs::readFile(roundcubeConfig());
    if (!current) return std::unexpected(current.error());
    return fs::writeFile(roundcubeConfig(), *current + std::string(block),
                         {.mode = 0640, .keepExisting = true, .placement = fs::Placement::inPlace});
}

void ensureDovecotManageSieved() {
    if (!stepPathPresent(dovecot::configDir()) ||
        (!stepPathPresent(groupware::sogoConfPath()) && !stepPathPresent(roundcubeConfig())) ||
        host::isDpkgInstalled("dovecot-managesieved")) {
        return;
    }
    auto installed = installPackage("dovecot-managesieved");
    if (!installed.ok()) {
        logWarn("ensureDovecotManageSieved: install failed",
                {{"error", installed.error()}, {"output", installed.result.out}});
        return;
    }
    (void)systemd::restart("dovecot");
    logInfo("ensureDovecotManageSieved: ManageSieve (:4190) installed");
}

// Returns the first word of the line whose second word is ACTIVE: "main ACTIVE" gives "main", a
// line with the name alone is passed over. The result is "" both when the command fails and when
// no script is active, and the caller skips the mailbox in either case.
std::string activeSieveScript(const std::string& address) {
    auto run = doveadm({"sieve", "list", "-u", address});
    if (!run.ok()) return {};
    std::string_view out = run.result.out;
    while (!out.empty()) {
        size_t end = out.find('\n');
        std::string_view line = text::trimSpace(out.substr(0, end));
        size_t gap = line.find_first_of(" \t");
        if (gap != std::string_view::npos) {
            std::string_view second = text::trimSpace(line.substr(gap));
            second = second.substr(0, second.find_first_of(" \t"));
            if (second == "ACTIVE") return std::string(line.substr(0, gap));
        }
        // The last line may lack its newline; without this stop, end + 1 would wrap to 0 and the
        // same line would be read forever.
        if (end == std::string_view::npos) break;
        out.remove_prefix(end + 1);
    }
    return {};
}

constexpr std::string_view manageSieveBlock =
    "\n// tamrel: E-Mail-Filter (Sieve) im Webmailer\n$config[\"plugins\"][] = \"managesieve\";\n"
    "$config[\"managesieve_host\"] = \"localhost\";\n$config[\"managesieve_port\"] = 4190;\n"
    "$config[\"managesieve_usetls\"] = false;\n";
// Kept apart from the block above, so that a configuration which already has managesieve_host
// still gets the shared script name.
constexpr std::string_view sharedScriptBlock =
    "\n// tamrel: share one active Sieve script with SOGo\n"
    "$config[\"managesieve_script_name\"] = \"sogo\";\n";

// Roundcube's password plugin derives the class name from the driver name and calls save().
// ignore_errors makes PHP hand back 4xx and 5xx answers too, so that their status line can be
// read. follow_location 0 keeps the passwords from being sent on to another address; a redirect
// then counts as an error, like any status but 200.
constexpr std::string_view passwordDriverText = R"PHP(<?php
// Managed by tamrel Sitedesk — webmail self-service password driver.

class rcube_tamrel_password
{
    public function save($curpass, $passwd, $username = null)
    {
        $rcmail = rcmail::get_instance();
        $user = ($username !== null && $username !== '') ? $username : $rcmail->get_user_name();
        $url = $rcmail->config->get('password_tamrel_url');
        if (empty($url)) {
            return PASSWORD_ERROR;
        }
        $body = json_encode(array(
            'username' => $user,
            'old_password' => $curpass,
            'new_password' => $passwd,
        ));
        $context = stream_context_create(array(
            'http' => array(
                'method' => 'POST',
                'header' => "Content-Type: application/json\r\n",
                'content' => $body,
                'timeout' => 25,
                'ignore_errors' => true,
                'follow_location' => 0,
            ),
            'ssl' => array('verify_peer' => true, 'verify_peer_name' => true),
        ));
        $answer = @file_get_contents($url, false, $context);
        if ($answer === false || empty($http_response_header)) {
            return PASSWORD_ERROR;
        }
        if (!preg_match('#^HTTP/\S+\s+(\d{3})#', $http_response_header[0], $status)) {
            return PASSWORD_ERROR;
        }
        return ((int) $status[1] === 200) ? PASSWORD_SUCCESS : PASSWORD_ERROR;
    }
}
)PHP";

}  // namespace

// The first matching line wins, and a line with anything but blanks before the key, such as # or
// export, doesn't match. Quotes come off each end on their own, paired or not: KEY="abc" and
// KEY=abc' both give abc.
std::string apiEnvValueIn(std::string_view text, std::string_view key) {
    // The = belongs to the prefix; otherwise a key would also match longer keys that begin with
    // it.
    const std::string prefix = std::string(key) + "=";
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text::trimSpace(text.substr(0, end));
        if (line.starts_with(prefix)) {
            std::string_view value = line.substr(prefix.size());
            while (!value.empty() && (value.front() == '"' || value.front() == '\''))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '"' || value.back() == '\''))
                value.remove_suffix(1);
            return std::string(value);
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

std::string readAPIEnvValue(const std::string& path, std::string_view key) {
    auto text = fs::readFile(path);
    return text ? apiEnvValueIn(*text, key) : std::string();
}

bool isSafePanelBaseURL(std::string_view url) {
    for (unsigned char c : url) {
        if (c < 0x21 || c == 0x7f || c == '"' || c == '\'' || c == '$' || c == '\\' || c == '`') {
            return false;
        }
    }
    std::string_view rest;
    bool https = false;
    if (url.starts_with("https://")) {
        https = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    // The host ends before the first /, ? or #. An @ is refused because the text before it is a
    // user part: in localhost:80@other the cut at the last colon below would yield localhost,
    // though the request would go to other.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    // An IPv6 host stands in brackets because it has colons itself: [::1]:8080 gives ::1, while
    // localhost:8080 is cut at its last colon.
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) return false;
    if (https) return true;
    // Plain http only where the password never leaves the host.
    if (text::equalsIgnoreCase(host, "localhost")) return true;
    // The whole 127 block counts as loopback, not just its first address. A host for which
    // canonicalIPOrCIDR gives no value is refused.
    auto ip = net::canonicalIPOrCIDR(std::string(host));
    return ip && (*ip == "::1" || ip->starts_with("127."));
}

// Text without the heading comes back unchanged, and a heading with no newline after it gives an
// empty script. The result is a view into `got`, which has to outlive it.
std::string_view sieveScriptBody(std::string_view got) {
    if (got.size() >= 13 && got.starts_with("sieve script:")) {
        size_t end = got.find('\n');
        return end == std::string_view::npos ? std::string_view() : got.substr(end + 1);
    }
    return got;
}

// Other lines keep their order behind the new first line: "auth_mechanisms = plain" followed by "x
// = 1" becomes "auth_mechanisms = plain login" followed by "x = 1". A commented line starts with #
// and is kept. Empty input gives the mechanisms line alone.
std::optional<std::string> authMechanismsConf(std::string_view current) {
    std::string rest;
    std::string_view text = current;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        std::string_view trimmed = text::trimSpace(line);
        if (trimmed == authMechanismsLine) return std::nullopt;
        if (!trimmed.starts_with("auth_mechanisms")) {
            rest.append(line).append("\n");
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::string(authMechanismsLine) + "\n" + rest;
}

void ensureManageSieve() {
    ensureDovecotManageSieved();
    // The Dovecot part above also serves SOGo, so it has to run before this return.
    if (!stepPathPresent(roundcubeConfig())) return;
    if (!host::isDpkgInstalled("roundcube-plugins")) {
        auto installed = installPackage("roundcube-plugins");
        if (!installed.ok()) {
            logWarn("ensureManageSieve: roundcube-plugins install failed",
                    {{"error", installed.error()}, {"output", installed.result.out}});
            return;
        }
    }
    auto config = fs::readFile(roundcubeConfig());
    if (config && config->find("managesieve_host") == std::string::npos) {
        if (auto appended = appendRoundcubeBlock(manageSieveBlock); !appended) {
            logWarn("ensureManageSieve: config append failed", {{"error", appended.error()}});
        } else {
            logInfo("ensureManageSieve: enabled Roundcube managesieve plugin");
        }
    }
    config = fs::readFile(roundcubeConfig());
    if (config && config->find("managesieve_script_name") == std::string::npos) {
        (void)appendRoundcubeBlock(sharedScriptBlock);
    }
}

// The active script of a mailbox is copied under the name "sogo", and the copy is activated. The
// old script isn't deleted and stays active until the last command succeeds, so a mailbox that
// fails on the way is tried again on the next run. One that is done has "sogo" active and is
// skipped.
void migrateSieveScriptsToSOGo() {
    if (!exec::lookPath("doveadm") ||
        (!stepPathPresent(groupware::sogoConfPath()) && !stepPathPresent(roundcubeConfig()))) {
        return;
    }
    long moved = 0;
    for (const std::string& address : groupware::dovecotMailboxEmails()) {
        const std::string script = activeSieveScript(address);
        if (script.empty() || script == "sogo") continue;
        auto got = doveadm({"sieve", "get", "-u", address, script});
        if (!got.ok()) {
            logWarn("sieve migrate: get failed",
                    {{"email", address}, {"script", script}, {"error", got.error()}});
            continue;
        }
        // The script goes in on standard input. It has to be stored before the activate below can
        // name it.
        auto put = doveadm({"sieve", "put", "-u", address, "sogo"},
                           std::string(sieveScriptBody(got.result.out)), exec::Capture::combined);
        if (!put.ok()) {
            logWarn("sieve migrate: put sogo failed",
                    {{"email", address}, {"error", put.error()}, {"out", put.result.out}});
            continue;
        }
        auto activated = doveadm({"sieve", "activate", "-u", address, "sogo"}, std::nullopt,
                                 exec::Capture::combined);
        if (!activated.ok()) {
            logWarn(
                "sieve migrate: activate sogo failed",
                {{"email", address}, {"error", activated.error()}, {"out", activated.result.out}});
            continue;
        }
        logInfo("sieve migrate: mailbox moved to shared 'sogo' script",
                {{"email", address}, {"from", script}});
        ++moved;
    }
    if (moved > 0) logInfo("sieve migrate: completed", {{"mailboxes", moved}});
}

// Works in the order address, plugin, driver file, configuration, so that the configuration names
// the driver only once it has been written. An unknown or refused address stops the step before
// anything is installed or written.
void ensureRoundcubePassword(const Config& cfg) {
    if (!stepPathPresent(roundcubeConfig())) return;
    // Trailing slashes are cut off below because the block adds its own slash before "api".
    std::string base = readAPIEnvValue(cfg.panelConfigPath, "PANEL_BASE_URL");
    while (base.ends_with('/')) base.pop_back();
    if (base.empty()) {
        logWarn(
            "ensureRoundcubePassword: PANEL_BASE_URL unknown — skipping webmail password "
            "self-service");
        return;
    }
    // Mailbox passwords go only to https, or to http that stays on this host, and the address
    // goes into a PHP string only when nothing in it can end that string.
    if (!isSafePanelBaseURL(base)) {
        logWarn(
            "ensureRoundcubePassword: PANEL_BASE_URL is no https or loopback address — "
            "skipping webmail password self-service");
        return;
    }
    if (!stepPathPresent(roundcubePasswordPlugin) && !host::isDpkgInstalled("roundcube-plugins")) {
        (void)installPackage("roundcube-plugins");
    }
    // Written on each run that gets this far, so a changed driver text also reaches servers whose
    // configuration has the block already.
    if (auto written =
            fs::writeFile(roundcubePasswordDriverFile, passwordDriverText, {.mode = 0644});
        !written) {
        logWarn("ensureRoundcubePassword: write driver failed", {{"error", written.error()}});
        return;
    }
    // password_tamrel_url marks a block from an earlier run, which is left as it is, address
    // included.
    auto config = fs::readFile(roundcubeConfig());
    if (!config || config->find("password_tamrel_url") != std::string::npos) return;
    (void)appendRoundcubeBlock(
        fmt::format("\n// tamrel: Passwort-Selbstverwaltung im Webmailer\n$config[\"plugins\"][] = "
                    "\"password\";\n$config[\"password_driver\"] = \"tamrel\";\n"
                    "$config[\"password_tamrel_url\"] = \"{}/api/v1/webmail/change-password\";\n"
                    "$config[\"password_confirm_current\"] = "
                    "true;\n$config[\"password_minimum_length\"] = 8;\n",
                    base));
    logInfo("ensureRoundcubePassword: enabled webmail password self-service");
}

void ensureDovecotAuthMechanisms() {
    if (!stepPathPresent(dovecot::configDir())) return;
    // A snippet that can't be read counts as empty, so a missing file is created with the
    // mechanisms line alone.
    std::optional<std::string> next =
        authMechanismsConf(fs::readFile(gatewayAuthConf).value_or(""));
    if (!next) return;
    // Dovecot reloads the snippet unchecked; a failed reload keeps it for the next start.
    const dovecot::Change plan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true}};
    auto applied = dovecot::applyChange(
        plan, writing([&] { return fs::writeFile(gatewayAuthConf, *next, {.mode = 0644}); }));
    if (!applied) {
        logWarn("ensureDovecotAuthMechanisms: write failed", {{"error", applied.error().error}});
        return;
    }
    logInfo("ensureDovecotAuthMechanisms: enabled PLAIN+LOGIN");
}

void ensureRelaySASLModules() {
    if (!stepPathPresent(postfix::mainCf()) || host::isDpkgInstalled("libsasl2-modules")) return;
    // With -h postconf prints the bare value. The modules matter only where mail goes through a
    // relay host and SASL is switched on for it.
    auto relayhost = exec::runChecked({"postconf", "-h", "relayhost"});
    auto sasl = exec::runChecked({"postconf", "-h", "smtp_sasl_auth_enable"});
    if (relayhost.output().empty() || sasl.output() != "yes") return;
    auto installed = installPackage("libsasl2-modules");
    if (!installed.ok()) {
        logWarn("ensureRelaySASLModules: install failed",
                {{"error", installed.error()}, {"output", installed.result.out}});
        return;
    }
    // A running Postfix is told to reload after the install; a stopped one isn't started here.
    if (systemd::isActive("postfix")) (void)systemd::reload("postfix");
    logInfo("ensureRelaySASLModules: installed libsasl2-modules for relay SASL auth");
}

}  // namespace tamrel::mailsvc
