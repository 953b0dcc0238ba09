#include "startup/ssh/ssh_hardening.hpp"

#include <fcntl.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/sshd/sshd_change.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "core/sshd/sshd_reload.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::startup {

const std::string_view sshCryptoText =
    "# Managed by tamrel Sitedesk — drop weak SSH MAC/KEX (PCI/ASV).\n"
    "MACs hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,umac-128-etm@openssh.com,"
    "hmac-sha2-256,hmac-sha2-512,umac-128@openssh.com\n"
    "KexAlgorithms curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
    "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512\n";

const std::string_view sshKeyOnlyText =
    "# Managed by tamrel-agent (ensureSSHPasswordAuthHardening). Do not edit.\n"
    "# Applied ONLY because an authorized_keys was present — key-only SSH.\n"
    "# Numbered 10- so it wins over cloud-init's 50-cloud-init.conf.\n"
    "# Opt out (keep passwords): touch /etc/tamrel/keep-ssh-password-auth\n"
    "PasswordAuthentication no\n"
    "KbdInteractiveAuthentication no\n";

namespace {

constexpr size_t authorizedKeysLimit = size_t{1} << 20;

bool hasSSHDConfDir() {
    std::error_code ec;
    return std::filesystem::is_directory(sshd::sshdDropInDir, ec);
}

// A user's authorized_keys, read below the user's home without following a link there.
bool userAuthorizedKeysHasKey(const std::string& path) {
    // path is /home/<user>/.ssh/authorized_keys; /home/<user> is the anchor a user cannot swap.
    const std::string home = std::filesystem::path(path).parent_path().parent_path().string();
    auto text = fs::readCustomerFile(home, path, authorizedKeysLimit);
    return text && authorizedKeysHasKey(*text);
}

}  // namespace

void reloadSSHD() {
    (void)sshd::reloadSSHDaemon();
}

bool applySSHDDropIn(const char* path, std::string_view text, std::string_view step) {
    auto applied = sshd::applySSHDChange(
        {.label = "drop-in", .files = {path}, .tested = true, .reloads = {regardless(reloadSSHD)}},
        writing([&] { return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true}); }));
    if (applied) return true;
    if (applied.error().step == ServiceRefusal::Step::check) {
        logWarn(fmt::format("{}: sshd -t failed, reverting", step),
                {{"output", applied.error().said}});
    } else {
        logWarn(fmt::format("{}: write failed", step), {{"error", applied.error().error}});
    }
    return false;
}

bool authorizedKeysHasKey(std::string_view text) {
    for (std::string_view line : text::splitOn(text, '\n')) {
        line = text::trimSpace(line);
        if (line.empty() || line.starts_with('#')) continue;
        if (line.find("ssh-") != std::string_view::npos ||
            line.find("ecdsa-") != std::string_view::npos ||
            line.find("sk-") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool hasUsableSSHKey() {
    auto root = fs::readCustomerFile("/root", "/root/.ssh/authorized_keys", authorizedKeysLimit);
    if (root && authorizedKeysHasKey(*root)) return true;
    for (const std::string& path : fs::globPaths("/home/*/.ssh/authorized_keys")) {
        if (userAuthorizedKeysHasKey(path)) return true;
    }
    return false;
}

void ensureSSHCryptoHardening() {
    if (!hasSSHDConfDir() || fs::fileExists(sshd::sshdCryptoDropInPath)) return;
    if (!applySSHDDropIn(sshd::sshdCryptoDropInPath, sshCryptoText, "ensureSSHCryptoHardening")) {
        return;
    }
    logInfo("ensureSSHCryptoHardening: weak SSH MAC/KEX disabled");
}

void ensureSSHPasswordAuthHardening() {
    if (!hasSSHDConfDir() || std::filesystem::exists(agentpaths::keepSSHPasswordAuthMarker()))
        return;
    if (!hasUsableSSHKey()) {
        logWarn(
            "ensureSSHPasswordAuthHardening: password auth left ENABLED — no authorized_keys found "
            "for root or any user; add an SSH key then restart the agent to harden (box stays "
            "password-accessible until then)");
        return;
    }
    std::error_code ec;
    if (std::filesystem::remove(sshd::sshdLegacyKeyOnlyDropInPath, ec)) reloadSSHD();
    if (fs::readFile(sshd::sshdKeyOnlyDropInPath).value_or("") == sshKeyOnlyText) return;
    if (!applySSHDDropIn(sshd::sshdKeyOnlyDropInPath, sshKeyOnlyText,
                         "ensureSSHPasswordAuthHardening")) {
        return;
    }
    logInfo("ensureSSHPasswordAuthHardening: password authentication disabled (key-only)");
}

}  // namespace tamrel::startup
