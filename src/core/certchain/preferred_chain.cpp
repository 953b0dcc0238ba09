#include "core/certchain/preferred_chain.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel {

namespace {

constexpr const char* renewalDir = "/etc/letsencrypt/renewal";
constexpr std::string_view pinLine = "preferred_chain = ISRG Root X1";

// The renewal files: entries ending in ".conf" that are not directories, by name.
std::vector<std::string> renewalFileNames() {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(renewalDir), ::closedir);
    if (!handle) return names;  // certbot never ran here
    while (const dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (!name.ends_with(".conf")) continue;
        std::string path = std::string(renewalDir) + "/" + std::string(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces the file whole, so certbot never reads half of it, and gives the new file the old
// one's mode and owner.
Result<void> rewriteKeepingOwner(const std::string& path, const std::string& text) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    if (auto ok = fs::writeFileAtomic(path, text, st.st_mode & 07777); !ok) return ok;
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::chown(path.c_str(), st.st_uid, st.st_gid) != 0) {
        return std::unexpected(fs::sysError("chown", path, errno));
    }
    return {};
}

}  // namespace

std::optional<std::string> pinPreferredChain(std::string_view renewalText) {
    if (renewalText.find("preferred_chain") != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(renewalText.size() + pinLine.size() + 20);
    bool pinned = false;
    size_t start = 0;
    for (;;) {
        size_t end = renewalText.find('\n', start);
        std::string_view line = renewalText.substr(start, end - start);
        out.append(line);
        if (!pinned && text::trimSpace(line) == "[renewalparams]") {
            out.append("\n").append(pinLine);
            pinned = true;
        }
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    if (!pinned) out.append("\n[renewalparams]\n").append(pinLine);
    return out;
}

void ensureCertbotPreferredChain() {
    for (const std::string& name : renewalFileNames()) {
        std::string path = std::string(renewalDir) + "/" + name;
        auto text = fs::readFile(path);
        if (!text) continue;
        auto pinned = pinPreferredChain(*text);
        if (!pinned) continue;
        if (auto ok = rewriteKeepingOwner(path, *pinned); !ok) {
            logWarn("ensureCertbotPreferredChain: write failed",
                    {{"file", path}, {"error", ok.error().text()}});
            continue;
        }
        logInfo("ensureCertbotPreferredChain: pinned chain to ISRG Root X1", {{"file", name}});
    }
}

}  // namespace tamrel
