/*
 * Reads and changes the server's relay, relay login, TLS level, message size limit and greylisting
 * switch. An update is checked first, then written inside a Postfix configuration transaction that
 * also covers the SASL files, and the greylisting switch follows only once Postfix has taken the
 * rest. Reading goes the other way, from postconf and the same files back to the panel's fields.
 * The small text functions come in pairs, a writer and a parser, and a change to one format has to
 * be made on both sides.
 */
#include "mailsvc/settings/mail_relay_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/patterns/patterns.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/decimal.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"
#include "mailsvc/mail_settings_lock.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/settings/rspamd_values.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr std::int64_t mebibyte = 1048576;

Result<void> postconfSet(std::string_view key, std::string_view value) {
    return exec::runChecked({"postconf", "-e", std::string(key) + "=" + std::string(value)},
                            {.capture = exec::Capture::stderrOnly})
        .check();
}

// For settings whose failure should not stop the update. The relayhost setting uses postconfSet
// directly, because an update without it must fail.
void postconfSetOrWarn(std::string_view key, std::string_view value, std::string_view warning) {
    if (auto set = postconfSet(key, value); !set) logWarn(warning, {{"error", set.error()}});
}

void removeOrWarn(const char* path, std::string_view warning) {
    // A file that is already gone is the wanted state, so ENOENT gives no warning.
    if (::unlink(path) != 0 && errno != ENOENT) {
        logWarn(warning, {{"error", fs::sysError("remove", path, errno)}});
    }
}

// The settings are cleared before the files are removed, so main.cf does not name a map that has
// just been deleted. Removing both files also takes the stored password off the disk.
void disableSASLAuth() {
    postconfSetOrWarn("smtp_sasl_auth_enable", "no", "failed to disable sasl auth");
    postconfSetOrWarn("smtp_sasl_password_maps", "", "failed to clear sasl password maps");
    removeOrWarn(saslPasswdMap, "failed to remove sasl_passwd");
    removeOrWarn(saslPasswdDb, "failed to remove sasl_passwd.db");
}

bool hasControl(std::string_view value) {
    // The bytes are read as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and count as below 0x20.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

bool isRelayHostName(const std::string& host) {
    // The check also accepts address ranges, so a value with a slash is kept away from it; a relay
    // must be a single host.
    if (host.find('/') == std::string::npos && net::isIPOrCIDR(host)) return true;
    return patterns::matches(patterns::hostnamePattern(), host);
}

std::string postconfValue(std::string_view key) {
    return exec::runChecked({"postconf", "-h", std::string(key)}).outputOrWarn();
}

MailConfigAnswer onlyError(int status, std::string_view text) {
    return {status, Json{{"error", text}}};
}

// Steps 2 to 5 of an update: the relay, its credentials, the TLS level and the size limit. An
// error answer stops the update.
std::optional<MailConfigAnswer> writePostfixSettings(const updateMailConfigRequest& req) {
    if (!req.RelayHost.empty()) {
        // This one string becomes both the relayhost setting and the key in sasl_passwd. Postfix
        // looks the login up by the relay as configured, brackets and port included, so the two
        // must not be built differently.
        const std::string relay = relayHostValue(req.RelayHost, req.RelayPort);
        if (auto set = postconfSet("relayhost", relay); !set) {
            logError("failed to set relayhost", {{"error", set.error()}});
            return onlyError(500, "failed to set relayhost");
        }
        if (!req.RelayUser.empty()) {
            postconfSetOrWarn("smtp_sasl_auth_enable", "yes", "failed to enable sasl auth");
            postconfSetOrWarn("smtp_sasl_password_maps", std::string("hash:") + saslPasswdMap,
                              "failed to set sasl password maps");
            // Postfix's default also forbids plaintext mechanisms; naming only noanonymous permits
            // PLAIN and LOGIN, which many relays require.
            postconfSetOrWarn("smtp_sasl_security_options", "noanonymous",
                              "failed to set sasl security options");
            // The map holds the password in clear text, hence a mode that lets only the owner read
            // it.
            if (auto written = fs::writeFile(
                    saslPasswdMap, saslPasswdText(relay, req.RelayUser, req.RelayPassword),
                    {.mode = 0600});
                !written) {
                logError("failed to write sasl_passwd", {{"error", written.error()}});
                return onlyError(500, "failed to write sasl_passwd");
            }
            // Postfix reads the compiled table, not the text, so postmap must run after each write
            // of the map.
            if (auto compiled = exec::runChecked({"postmap", saslPasswdMap},
                                                 {.capture = exec::Capture::stderrOnly});
                !compiled.ok()) {
                logError("postmap sasl_passwd failed", {{"error", compiled.error()}});
                return onlyError(500, "postmap failed");
            }
            // postmap gives the table the map's mode; an older table may have had another.
            if (::chmod(saslPasswdDb, 0600) != 0) {
                logError("postmap sasl_passwd failed",
                         {{"error", fs::sysError("chmod", saslPasswdDb, errno)}});
                return onlyError(500, "postmap failed");
            }
        } else {
            disableSASLAuth();
        }
    } else {
        // An empty relay host means direct delivery, so any login kept for an earlier relay is
        // dropped too.
        postconfSetOrWarn("relayhost", "", "failed to clear relayhost");
        disableSASLAuth();
    }
    // An empty level, like a size limit below 1 further down, leaves the present setting as it is.
    if (!req.RelayTLS.empty()) {
        postconfSetOrWarn("smtp_tls_security_level", req.RelayTLS,
                          "failed to set tls security level");
    }
    if (req.MessageSizeLimitMB >= 1) {
        // The product is formed in 64 bits: 2048 MB gives 2147483648, one more than a 32-bit int
        // can hold.
        postconfSetOrWarn("message_size_limit",
                          std::to_string(std::int64_t{req.MessageSizeLimitMB} * mebibyte),
                          "failed to set message size limit");
    }
    return std::nullopt;
}

void writeGreylistSwitch(bool enabled) {
    (void)fs::makeDirs(rspamdLocalDir, 0755);
    (void)fs::writeFile(rspamdGreylistConf, greylistSwitchText(enabled), {.mode = 0644});
    (void)systemd::reload("rspamd");
}

}  // namespace

// Reads what relayHostValue writes. In "[relay]:587" the mark is at 6, so the host is "[relay"
// less its bracket and the port is the text from 8 on. Without "]:" the port is 0, meaning none
// was given.
RelayHost parseRelayHost(std::string_view value) {
    value = text::trimSpace(value);
    if (value.empty()) return {};
    const size_t mark = value.rfind("]:");
    if (mark == std::string_view::npos) {
        if (value.starts_with('[')) value.remove_prefix(1);
        if (value.ends_with(']')) value.remove_suffix(1);
        return {std::string(value), 0};
    }
    std::string_view host = value.substr(0, mark);
    if (host.starts_with('[')) host.remove_prefix(1);
    std::int64_t port = 0;
    // Text that is no number, or one too large for an int, gives port 0 and keeps the host; the
    // cast below then cannot change the value.
    if (!text::parseDecimal(value.substr(mark + 2), port) || port < INT32_MIN || port > INT32_MAX) {
        port = 0;
    }
    return {std::string(host), static_cast<int>(port)};
}

std::string relayHostValue(std::string_view host, int port) {
    // The brackets tell Postfix to connect to this host itself and not look up its MX records.
    // Host "relay" gives "[relay]:587" with port 587 and "[relay]" with port 0.
    std::string value = "[" + std::string(host) + "]";
    if (port >= 1) value += ":" + std::to_string(port);
    return value;
}

std::string saslPasswdText(std::string_view relay, std::string_view user,
                           std::string_view password) {
    // The result is one map line, the relay as key and "user:password" as value; with an empty
    // password the colon is left out as well.
    std::string line = std::string(relay) + " " + std::string(user);
    if (!password.empty()) line += ":" + std::string(password);
    return line + "\n";
}

std::string saslUserFrom(std::string_view mapText) {
    for (std::string_view line : text::splitOn(mapText, '\n')) {
        line = text::trimSpace(line);
        if (line.empty() || line.starts_with('#')) continue;
        const auto fields = text::splitFields(line);
        if (fields.size() < 2) continue;
        // Only the part before the first colon is returned, so the password stays behind. Without
        // a colon the whole field is the user.
        return std::string(fields[1].substr(0, fields[1].find(':')));
    }
    return "";
}

bool greylistingOnIn(std::string_view switchText) {
    for (std::string_view line : text::splitOn(switchText, '\n')) {
        line = text::trimSpace(line);
        if (line.starts_with('#')) continue;
        // Only an "enabled" line that contains "false" turns greylisting off; an empty text or one
        // without such a line counts as on.
        if (line.starts_with("enabled") && line.find("false") != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string greylistSwitchText(bool enabled) {
    return std::string("# Managed by tamrel Sitedesk\nenabled = ") + (enabled ? "true" : "false") +
           ";\n";
}

// Returns the first refusal found, or nothing for an acceptable request. It touches neither files
// nor settings, so it can run before any lock is taken.
std::optional<std::string> mailConfigRefusal(const updateMailConfigRequest& req) {
    const std::pair<const char*, const std::string*> lineFields[] = {
        {"relay_host", &req.RelayHost},
        {"relay_user", &req.RelayUser},
        {"relay_password", &req.RelayPassword},
        {"relay_tls", &req.RelayTLS}};
    for (const auto& [name, value] : lineFields) {
        // The length 3 is given because the set contains a NUL, at which a plain C string would
        // end. A line break in a value would start a second entry in sasl_passwd.
        if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return std::string(name) + " must not contain line breaks or NUL characters";
        }
    }
    if (!req.RelayHost.empty() && !isRelayHostName(req.RelayHost)) {
        return "relay_host must be a host name or an IP address";
    }
    // In sasl_passwd a blank separates the fields and the first colon ends the user, so a name
    // with either would be read back differently from how it was sent.
    if (req.RelayUser.find_first_of(" \t:") != std::string::npos || hasControl(req.RelayUser)) {
        return "relay_user must not contain blanks, colons or control characters";
    }
    return std::nullopt;
}

mailConfigResponse readMailConfig(const MailConfigFiles& files) {
    RelayHost relay;
    if (std::string value = postconfValue("relayhost"); !value.empty()) {
        relay = parseRelayHost(value);
    }
    std::string user;
    // The user is reported only while SASL login is on, even if a map file is still there.
    if (postconfValue("smtp_sasl_auth_enable") == "yes") {
        user = saslUserFrom(fs::readFile(files.saslPasswd).value_or(""));
    }
    std::string tls = postconfValue("smtp_tls_security_level");
    if (tls.empty()) tls = "may";
    std::int64_t sizeMB = 10;
    if (std::int64_t bytes = 0;
        text::parseDecimal(postconfValue("message_size_limit"), bytes) && bytes > 0) {
        // Whole mebibytes, rounded down but at least 1: 10240000 bytes are shown as 9 and 500000
        // as 1. A value that is missing, zero or not a number leaves the 10 set above.
        sizeMB = std::max<std::int64_t>(bytes / mebibyte, 1);
    }
    mailConfigResponse answer{.RelayHost = relay.host,
                              .RelayPort = relay.port,
                              .RelayUser = user,
                              .RelayTLS = tls,
                              .MessageSizeLimitMB = sizeMB,
                              .GreylistingEnabled = true};
    // A missing switch file leaves greylisting reported as on, and a missing actions file leaves
    // the three Rspamd scores at their defaults.
    if (auto switchText = fs::readFile(files.greylistSwitch)) {
        answer.GreylistingEnabled = greylistingOnIn(*switchText);
    }
    if (auto actions = fs::readFile(files.actions)) {
        answer.RspamdReject = parseRspamdValue(*actions, "reject");
        answer.RspamdGreylist = parseRspamdValue(*actions, "greylist");
        answer.RspamdAddHeader = parseRspamdValue(*actions, "add_header");
    }
    return answer;
}

MailConfigAnswer updateMailConfig(const updateMailConfigRequest& req) {
    if (auto refused = mailConfigRefusal(req)) return onlyError(400, *refused);
    std::lock_guard settingsLock(mailSettingsLock);
    // main.cf and the SASL files change under the Postfix lock, so neither a failing transaction
    // of another route nor this update's own rollback undoes the other's files.
    // A Postfix that did not take the new settings runs the old ones: the previous files go back,
    // as in the core's configuration transactions, and the answer says so.
    const postfix::Change plan{.takeUp = {.by = TakeUp::reload},
                               .alsoCapture = {saslPasswdMap, saslPasswdDb}};
    // The callback can hand back only an error, so the finished HTTP answer is kept out here. The
    // error it returns makes the transaction fail and put the files back.
    std::optional<MailConfigAnswer> failed;
    auto applied = postfix::applyChange(plan, [&]() -> Result<ChangeMade> {
        failed = writePostfixSettings(req);
        if (failed) return failf("mail settings not written");
        return ChangeMade::written;
    });
    // Tested before the result of the transaction, which has failed too in this case; otherwise a
    // write error would be reported as a failed reload.
    if (failed) return *std::move(failed);
    if (!applied && applied.error().step == ServiceRefusal::Step::check) {
        const Error& invalid = applied.error().error;
        logError("postfix validation failed after config update", {{"error", invalid}});
        return {500, Json{{"data", nullptr},
                          {"error", invalid.text()},
                          {"message", "Postfix-Configuration ungültig"}}};
    }
    if (!applied) {
        logError("postfix reload failed, rolling back", {{"error", applied.error().error}});
        return {500,
                Json{{"data", nullptr},
                     {"error", fmt::format("postfix mail config: reload failed (rolled back): {}",
                                           applied.error().error.text())},
                     {"message", "Postfix-Reload fehlgeschlagen — Änderung zurückgesetzt"}}};
    }
    // The switch is written only when the request names it, and after Postfix succeeded, so a
    // failed update leaves greylisting alone. A failure here does not change the answer.
    if (req.GreylistingEnabled) writeGreylistSwitch(*req.GreylistingEnabled);
    logInfo("mail config updated");
    return {200,
            Json{{"data", nullptr}, {"error", nullptr}, {"message", "Mail configuration updated"}}};
}

}  // namespace tamrel::mailsvc
