/*
 * Keeps the host's apt configuration down to one source list for an external PHP repository.
 * reconcileOrvekPHPRepo leads: it checks the host text, reads the source lists from disk and lets
 * findOrvekPHPLists pick those naming the repository. Lists that exist are merged into the
 * canonical one; when there is none and setup is asked for, the key is installed first and the
 * list written after it. The host check, the address, the source line and the search work on plain
 * text without touching the disk.
 */
#include "roles/php_branches/orvek_php_repo.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/apt/apt_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/debian_codename.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "roles/apt_keyring.hpp"
#include "roles/php_branches/php_branch_paths.hpp"

namespace tamrel::roles {

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale; an underscore is refused.
bool hostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The outcome is dropped: a failed refresh stops neither the setup nor the merge.
void refreshPackageIndex() {
    (void)exec::runChecked({"apt-get", "update", "-qq"}, {.capture = exec::Capture::combined});
}

std::vector<SourceListText> readSourceLists() {
    std::vector<SourceListText> lists;
    for (std::string& path : fs::globPaths(apt::sourceListsGlob())) {
        auto text = fs::readFile(path);
        // An unreadable list is left out, so it neither counts as present nor gets removed later.
        if (!text) continue;
        lists.push_back({std::move(path), std::move(*text)});
    }
    return lists;
}

// The repository is added only with its key: a source apt cannot verify makes every index
// refresh of the host fail.
void setUpOrvekPHPRepo(const std::string& host, const std::vector<std::string>& expectedKey) {
    const std::string codename =
        host::debianCodename(fs::readFile(host::osReleasePath).value_or(""));
    // Without a codename no source line can be formed, so this ends before packages are installed
    // or a key is fetched.
    if (codename.empty()) return;
    logInfo("adding external PHP repository", {{"host", host}});
    (void)exec::runChecked({"apt-get", "install", "-y", "apt-transport-https", "lsb-release",
                            "ca-certificates", "curl"},
                           {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                            .capture = exec::Capture::combined});
    // A return here leaves the host without a list, so the next reconcile with setUp finds none
    // and tries again.
    if (auto key = installOrvekPHPKey(host, expectedKey); !key) {
        if (errorIs(key.error(), ErrorCode::invalidInput)) {
            logError("PHP repository key refused", {{"error", key.error()}});
        } else {
            logWarn("PHP repository key download failed", {{"error", key.error()}});
        }
        return;
    }
    if (auto list = writeOrvekPHPList(host, codename); !list) {
        logWarn("failed to write PHP repository source list", {{"error", list.error()}});
        return;
    }
    refreshPackageIndex();
}

}  // namespace

bool orvekPHPHostUsable(std::string_view host) {
    std::string_view name = host;
    // "example.org:8443" splits into the name "example.org" and the port "8443". An IPv6 address
    // is refused with or without brackets, since a colon or bracket is left in the name or the
    // port.
    if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        name = host.substr(0, colon);
    }
    // 253 is the longest a DNS name can be in text form; the port is already cut off here.
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        if (!hostCharacter(c)) return false;
    }
    return true;
}

std::string orvekPHPKeyUrl(std::string_view host) {
    return "https://" + std::string(host) + "/php/apt.gpg";
}

std::string orvekPHPSourceList(std::string_view host, std::string_view codename) {
    // With signed-by, apt checks this source against that keyring alone.
    return "deb [signed-by=" + std::string(orvekPHPKeyringPath) + "] https://" + std::string(host) +
           "/php/ " + std::string(codename) + " main\n";
}

OrvekPHPLists findOrvekPHPLists(std::string_view host, const std::vector<SourceListText>& lists) {
    const std::string mark = std::string(host) + "/php";
    OrvekPHPLists found;
    for (const SourceListText& list : lists) {
        if (list.text.find(mark) == std::string::npos) continue;
        found.paths.push_back(list.path);
        // Once a line is held, later lists only add their path; a list without a deb line leaves
        // the choice to the next one.
        if (found.debLine) continue;
        for (std::string_view line : text::splitOn(list.text, '\n')) {
            line = text::trimSpace(line);
            // The blank after "deb" keeps "deb-src" lines out.
            if (line.starts_with("deb ")) {
                found.debLine = std::string(line);
                break;
            }
        }
    }
    return found;
}

Result<void> installOrvekPHPKey(std::string_view host, const std::vector<std::string>& expected) {
    auto written = ensureAptKeyring(orvekPHPKeyringPath, orvekPHPKeyUrl(host), expected);
    // Only the error is passed on, with its code, by which setUpOrvekPHPRepo tells a refused key
    // from a failed download.
    if (!written) return std::unexpected(written.error());
    return {};
}

Result<void> writeOrvekPHPList(std::string_view host, std::string_view codename) {
    auto written = fs::writeIfChanged(orvekPHPListPath, orvekPHPSourceList(host, codename), 0644);
    if (!written) return std::unexpected(written.error());
    return {};
}

void reconcileOrvekPHPRepo(const std::string& host, bool setUp,
                           const std::vector<std::string>& expectedKey) {
    if (!orvekPHPHostUsable(host)) {
        logWarn("PHP repository host unusable, repository left alone", {{"host", host}});
        return;
    }
    const OrvekPHPLists found = findOrvekPHPLists(host, readSourceLists());
    if (found.paths.empty()) {
        if (setUp) setUpOrvekPHPRepo(host, expectedKey);
        return;
    }
    // The line is kept as it stands, so its codename and options may differ from what
    // orvekPHPSourceList would give. The key is not touched on this path.
    if (found.debLine) (void)fs::writeIfChanged(orvekPHPListPath, *found.debLine + "\n", 0644);
    bool removed = false;
    for (const std::string& path : found.paths) {
        // The canonical list may itself be among the matches and must stay.
        if (path == orvekPHPListPath) continue;
        if (::unlink(path.c_str()) != 0) {
            logDebug("duplicate orvek PHP source not removed",
                     {{"path", path}, {"error", std::strerror(errno)}});
            continue;
        }
        logInfo("reconciled duplicate orvek PHP source", {{"removed", path}});
        removed = true;
    }
    // Rewriting the canonical list alone does not trigger a refresh.
    if (removed) refreshPackageIndex();
}

}  // namespace tamrel::roles
