#include "core/certchain/cert_chain_audit.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/certchain/cert_chain.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

constexpr const char* panelCertPath = "/etc/tamrel/ssl/panel.crt";

// The names in `dir` in ascending byte order, or none when it cannot be listed.
std::vector<std::string> sortedNames(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) return names;
    while (const dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "<dir>/*/<file>": the file in each subdirectory, a link counted even when it leads nowhere.
void addFileInEachSubdir(std::vector<std::string>& out, const std::string& dir,
                         std::string_view file) {
    for (const std::string& name : sortedNames(dir)) {
        std::string path = dir + "/" + name + "/" + std::string(file);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) out.push_back(std::move(path));
    }
}

// "<dir>/*<suffix>".
void addNamesEndingIn(std::vector<std::string>& out, const std::string& dir,
                      std::string_view suffix) {
    for (const std::string& name : sortedNames(dir)) {
        if (name.ends_with(suffix)) out.push_back(dir + "/" + name);
    }
}

}  // namespace

std::vector<std::string> certChainFilesToAudit() {
    std::vector<std::string> files;
    addFileInEachSubdir(files, "/etc/letsencrypt/live", "fullchain.pem");
    addFileInEachSubdir(files, "/etc/ssl/certs/custom", "fullchain.pem");
    addNamesEndingIn(files, "/etc/postfix/sni", ".pem");
    addNamesEndingIn(files, "/etc/dovecot/sni", ".pem");
    struct stat st {};
    if (::stat(panelCertPath, &st) == 0) files.emplace_back(panelCertPath);
    return files;
}

std::vector<std::string> auditCertChains() {
    std::vector<std::string> failed;
    for (const std::string& file : certChainFilesToAudit()) {
        if (auto ok = verifyCertChain(file); !ok) {
            logWarn("incomplete TLS certificate chain detected",
                    {{"file", file}, {"error", ok.error().text()}});
            failed.push_back(file);
        }
    }
    if (failed.empty()) {
        logInfo("cert chain audit: all served certificates include an intermediate");
    }
    return failed;
}

}  // namespace tamrel
