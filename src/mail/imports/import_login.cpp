#include "mail/imports/import_login.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/host/run_account.hpp"
#include "core/log/log.hpp"
#include "core/text/base64.hpp"
#include "core/text/random_bytes.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "mail/imports/import_account.hpp"

namespace tamrel::mail {

namespace {

// Master logins only from this host: the copy program reaches Dovecot on "localhost". Each login
// is looked up in the file of the mailbox it asks to act for (Dovecot puts the requested
// mailbox in %{login_user}, with no way out of the directory), so a run's login opens the one
// mailbox of its run and no other. The mailbox's own passdb is asked too, so a login opens only
// a mailbox that exists and may log in.
std::string importLoginsPassdb(dovecot::Version version) {
    if (dovecot::uses24Syntax(version)) {
        return fmt::format(
            "# tamrel Sitedesk — logins of IMAP import runs, each removed when its run ends\n"
            "passdb tamrel-import {{\n"
            "  driver = passwd-file\n"
            "  passwd_file_path = {}/%{{login_user}}\n"
            "  master = yes\n"
            "  fields {{\n"
            "    allow_nets = 127.0.0.0/8,::1/128\n"
            "  }}\n"
            "}}\n",
            dovecot::importLoginsDir());
    }
    return fmt::format(
        "# tamrel Sitedesk — logins of IMAP import runs, each removed when its run ends\n"
        "passdb {{\n"
        "  driver = passwd-file\n"
        "  args = {}/%{{login_user}}\n"
        "  master = yes\n"
        "  pass = yes\n"
        "  override_fields = allow_nets=127.0.0.0/8,::1/128\n"
        "}}\n",
        dovecot::importLoginsDir());
}

// Guards the read, change and write of the logins files within the agent.
std::mutex& importLoginsMutex() {
    static std::mutex mu;
    return mu;
}

std::string loginsFileOf(const std::string& address) {
    return std::string(dovecot::importLoginsDir()) + "/" + address;
}

// Root's directory and files, readable by Dovecot's authentication process (group dovecot).
Result<void> ensureImportLoginsDir() {
    const std::optional<gid_t> dovecot = host::groupId("dovecot");
    const char* dir = dovecot::importLoginsDir();
    if (::mkdir(dir, 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", dir, errno));
    }
    fs::UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", dir, errno));
    if (::fchown(fd.get(), 0, dovecot.value_or(gid_t{0})) != 0) {
        return std::unexpected(fs::sysError("chown", dir, errno));
    }
    if (::fchmod(fd.get(), dovecot ? 0750 : 0700) != 0) {
        return std::unexpected(fs::sysError("chmod", dir, errno));
    }
    return {};
}

Result<void> writeImportLogins(const std::string& address, std::string_view text) {
    const std::optional<gid_t> dovecot = host::groupId("dovecot");
    return fs::writeFile(loginsFileOf(address), text,
                         {.mode = mode_t(dovecot ? 0640 : 0600),
                          .owner = uid_t{0},
                          .group = dovecot.value_or(gid_t{0})});
}

Result<std::string> readImportLogins(const std::string& address) {
    auto text = fs::readFile(loginsFileOf(address));
    if (!text && errorIs(text.error(), ErrorCode::notFound)) return std::string();
    return text;
}

// The names of the logins files there are (one per mailbox with a login).
std::vector<std::string> importLoginsFiles() {
    std::vector<std::string> names;
    std::unique_ptr<DIR, decltype(&::closedir)> dir(::opendir(dovecot::importLoginsDir()),
                                                    ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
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
    if (auto dir = ensureImportLoginsDir(); !dir) return dir;
    const std::string conf = importLoginsPassdb(dovecot::detectVersion());
    if (fs::readFile(dovecot::importLoginsConf()).value_or("") == conf) return {};
    return dovecot::applyChange("import logins", [&] {
        return fs::writeFile(dovecot::importLoginsConf(), conf, {.mode = 0644});
    });
}

// Without a login there is no master passdb either: a host's Dovecot then reads nothing of the
// imports, whatever version it is upgraded to meanwhile.
Result<void> removeImportLoginPassdb() {
    struct stat st {};
    if (::lstat(dovecot::importLoginsConf(), &st) != 0) return {};
    return dovecot::applyChange("import logins removal", []() -> Result<void> {
        if (::unlink(dovecot::importLoginsConf()) != 0 && errno != ENOENT) {
            return std::unexpected(fs::sysError("remove", dovecot::importLoginsConf(), errno));
        }
        return {};
    });
}

Result<void> removeLoginsFile(const std::string& name) {
    const std::string path = loginsFileOf(name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", path, errno));
    }
    return {};
}

// Writes what is left of the mailbox's logins, removing its file once none is left, and drops
// the passdb once no mailbox has a login.
Result<void> keepImportLogins(const std::string& address, const std::string& kept) {
    if (auto written = kept.empty() ? removeLoginsFile(address) : writeImportLogins(address, kept);
        !written) {
        return written;
    }
    if (importLoginsFiles().empty()) return removeImportLoginPassdb();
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

Result<ImportLogin> ImportLogin::create(const std::string& address) {
    // The address names a file: the import route checked it, and this keeps it in the directory.
    if (address.empty() || address.front() == '.' || address.find('/') != std::string::npos) {
        return failf("import login: invalid mailbox {:?}", address);
    }
    std::lock_guard lock(importLoginsMutex());
    if (auto ready = ensureImportLoginPassdb(); !ready) {
        return wrap("import login", ready.error());
    }
    std::string user = "tamrel-import-" + text::randomHex(8);
    std::string secret = text::randomUrlSafe(32);
    auto logins = readImportLogins(address);
    if (!logins) return wrap("import login", logins.error());
    if (auto written = writeImportLogins(address, *logins + importLoginLine(user, secret));
        !written) {
        return wrap("import login", written.error());
    }
    return ImportLogin(address, std::move(user), std::move(secret));
}

ImportLogin::ImportLogin(ImportLogin&& other) noexcept
    : address_(std::move(other.address_)),
      user_(std::move(other.user_)),
      secret_(std::move(other.secret_)) {
    other.address_.clear();
    other.user_.clear();
    other.secret_.clear();
}

ImportLogin::~ImportLogin() {
    if (user_.empty()) return;
    std::lock_guard lock(importLoginsMutex());
    auto logins = readImportLogins(address_);
    Result<void> removed = logins ? keepImportLogins(address_, withoutLogin(*logins, user_))
                                  : Result<void>(std::unexpected(logins.error()));
    if (!removed) {
        logError("import login could not be removed",
                 {{"user", user_}, {"error", removed.error()}});
    }
}

void removeStaleImportLogins() {
    std::lock_guard lock(importLoginsMutex());
    bool stale = false;
    // The one file of earlier builds, which every login shared.
    if (::unlink(dovecot::importLoginsFile()) == 0) stale = true;
    for (const std::string& name : importLoginsFiles()) {
        stale = true;
        if (auto removed = removeLoginsFile(name); !removed) {
            logError("stale import logins could not be removed", {{"error", removed.error()}});
        }
    }
    if (auto dropped = removeImportLoginPassdb(); !dropped) {
        logError("stale import logins could not be removed", {{"error", dropped.error()}});
    } else if (stale) {
        logInfo("stale import logins removed");
    }
    if (auto removed = host::removeLeftoverRunAccounts(importAccountPrefix); !removed) {
        logError("leftover import accounts could not be removed", {{"error", removed.error()}});
    } else if (*removed > 0) {
        logInfo("leftover import accounts removed", {{"count", *removed}});
    }
}

}  // namespace tamrel::mail
