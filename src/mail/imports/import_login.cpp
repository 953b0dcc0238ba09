#include "mail/imports/import_login.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"
#include "core/text/base64.hpp"
#include "core/text/random_bytes.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::mail {

namespace {

// Master logins only from this host: the copy program reaches Dovecot on "localhost". The
// mailbox's own passdb is asked too, so a login opens only a mailbox that exists and may log in.
std::string importLoginsPassdb(host::DovecotVersion version) {
    if (host::usesDovecot24Syntax(version)) {
        return fmt::format(
            "# tamrel Sitedesk — logins of IMAP import runs, each removed when its run ends\n"
            "passdb tamrel-import {{\n"
            "  driver = passwd-file\n"
            "  passwd_file_path = {}\n"
            "  master = yes\n"
            "  fields {{\n"
            "    allow_nets = 127.0.0.0/8,::1/128\n"
            "  }}\n"
            "}}\n",
            dovecot::importLoginsFile());
    }
    return fmt::format(
        "# tamrel Sitedesk — logins of IMAP import runs, each removed when its run ends\n"
        "passdb {{\n"
        "  driver = passwd-file\n"
        "  args = {}\n"
        "  master = yes\n"
        "  pass = yes\n"
        "  override_fields = allow_nets=127.0.0.0/8,::1/128\n"
        "}}\n",
        dovecot::importLoginsFile());
}

// Guards the read, change and write of the logins file within the agent.
std::mutex& importLoginsMutex() {
    static std::mutex mu;
    return mu;
}

// Root's file, readable by Dovecot's authentication process (group dovecot).
Result<void> writeImportLogins(std::string_view text) {
    const std::optional<gid_t> dovecot = host::groupId("dovecot");
    return fs::writeFile(dovecot::importLoginsFile(), text,
                         {.mode = mode_t(dovecot ? 0640 : 0600),
                          .owner = uid_t{0},
                          .group = dovecot.value_or(gid_t{0})});
}

Result<std::string> readImportLogins() {
    auto text = fs::readFile(dovecot::importLoginsFile());
    if (!text && errorIs(text.error(), ErrorCode::notFound)) return std::string();
    return text;
}

// The passdb entry: the secret as Dovecot's SHA512 scheme (the digest in Base64). The secret is
// 32 random bytes, so a salt would add nothing.
std::string importLoginLine(std::string_view user, std::string_view secret) {
    unsigned char digest[SHA512_DIGEST_LENGTH];
    ::SHA512(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    return fmt::format(
        "{}:{{SHA512}}{}\n", user,
        text::encodeBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
}

Result<void> ensureImportLoginPassdb() {
    if (auto logins = readImportLogins(); !logins) {
        return std::unexpected(logins.error());
    } else if (auto written = writeImportLogins(*logins); !written) {
        return written;
    }
    const std::string conf = importLoginsPassdb(host::detectDovecotVersion());
    if (fs::readFile(dovecot::importLoginsConf()).value_or("") == conf) return {};
    return applyDovecotChange("import logins", [&] {
        return fs::writeFile(dovecot::importLoginsConf(), conf, {.mode = 0644});
    });
}

// Without a login there is no master passdb either: a host's Dovecot then reads nothing of the
// imports, whatever version it is upgraded to meanwhile.
Result<void> removeImportLoginPassdb() {
    struct stat st {};
    if (::lstat(dovecot::importLoginsConf(), &st) != 0) return {};
    return applyDovecotChange("import logins removal", []() -> Result<void> {
        if (::unlink(dovecot::importLoginsConf()) != 0 && errno != ENOENT) {
            return std::unexpected(fs::sysError("remove", dovecot::importLoginsConf(), errno));
        }
        return {};
    });
}

// Writes what is left of the logins file and drops the passdb once no login is left.
Result<void> keepImportLogins(const std::string& kept) {
    if (auto written = writeImportLogins(kept); !written) return written;
    if (kept.empty()) return removeImportLoginPassdb();
    return {};
}

std::string withoutLogin(std::string_view logins, const std::string& user) {
    std::string kept;
    for (std::string_view line : text::splitOn(logins, '\n')) {
        if (line.empty() || line.starts_with(user + ":")) continue;
        kept.append(line).push_back('\n');
    }
    return kept;
}

}  // namespace

Result<ImportLogin> ImportLogin::create() {
    std::lock_guard lock(importLoginsMutex());
    if (auto ready = ensureImportLoginPassdb(); !ready) {
        return wrap("import login", ready.error());
    }
    std::string user = "tamrel-import-" + text::randomHex(8);
    std::string secret = text::randomUrlSafe(32);
    auto logins = readImportLogins();
    if (!logins) return wrap("import login", logins.error());
    if (auto written = writeImportLogins(*logins + importLoginLine(user, secret)); !written) {
        return wrap("import login", written.error());
    }
    return ImportLogin(std::move(user), std::move(secret));
}

ImportLogin::ImportLogin(ImportLogin&& other) noexcept
    : user_(std::move(other.user_)), secret_(std::move(other.secret_)) {
    other.user_.clear();
    other.secret_.clear();
}

ImportLogin::~ImportLogin() {
    if (user_.empty()) return;
    std::lock_guard lock(importLoginsMutex());
    auto logins = readImportLogins();
    Result<void> removed = logins ? keepImportLogins(withoutLogin(*logins, user_))
                                  : Result<void>(std::unexpected(logins.error()));
    if (!removed) {
        logError("import login could not be removed",
                 {{"user", user_}, {"error", removed.error()}});
    }
}

void removeStaleImportLogins() {
    std::lock_guard lock(importLoginsMutex());
    struct stat st {};
    if (::lstat(dovecot::importLoginsFile(), &st) != 0) return;
    auto logins = readImportLogins();
    if (!logins) return;
    if (auto removed = keepImportLogins(""); !removed) {
        logError("stale import logins could not be removed", {{"error", removed.error()}});
    } else if (!logins->empty()) {
        logInfo("stale import logins removed");
    }
}

}  // namespace tamrel::mail
