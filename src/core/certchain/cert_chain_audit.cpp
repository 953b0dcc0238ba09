/*
 * Gathers certificate files from several directories, then puts each through verifyCertChain and
 * collects the paths that fail. The list is built afresh from the disk on each call, so nothing is
 * kept between audits. Directories that cannot be listed simply add no files, while a listed file
 * that cannot be read is reported like one with too few certificates.
 */
#include "core/certchain/cert_chain_audit.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/certchain/cert_chain.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_paths.hpp"

namespace tamrel {

namespace {

// The names in `dir` in ascending byte order, or none when it cannot be listed.
std::vector<std::string> sortedNames(const std::string& dir) {
    std::vector<std::string> names;
    // The handle closes the directory on every way out; a null handle is never passed to closedir.
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) return names;
    while (const dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // readdir promises no order, so sorting is what keeps the audit order the same from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// "<dir>/*/<file>": the file in each subdirectory, a link counted even when it leads nowhere.
void addFileInEachSubdir(std::vector<std::string>& out, const std::string& dir,
                         std::string_view file) {
    for (const std::string& name : sortedNames(dir)) {
        std::string path = dir + "/" + name + "/" + std::string(file);
        struct stat st {};
        // lstat looks at the link itself, so a dangling link still gets listed and then fails the
        // audit as unreadable instead of vanishing from it.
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
    addFileInEachSubdir(files, letsencrypt::liveDir(), "fullchain.pem");
    addFileInEachSubdir(files, host::customCertsDir, "fullchain.pem");
    addNamesEndingIn(files, postfix::sniDir(), ".pem");
    addNamesEndingIn(files, dovecot::sniDir(), ".pem");
    struct stat st {};
    // stat follows the link here, so a dangling panel link is left out, unlike in the subdirectory
    // scan.
    if (::stat(agentpaths::panelCert(), &st) == 0) files.emplace_back(agentpaths::panelCert());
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
