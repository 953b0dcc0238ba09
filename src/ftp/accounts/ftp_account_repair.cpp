/*
 * Moves FTP accounts that run with the web server's ids over to the customer who owns their home.
 * A text pass takes the user file's content and a look-up, and collects the lines it changed and
 * those it had to leave. The start-up function around it reads the file, logs both lists, and
 * writes and reloads only when a line changed.
 */
#include "ftp/accounts/ftp_account_repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "ftp/accounts/ftp_home_owner.hpp"
#include "ftp/accounts/proftpd_control.hpp"

namespace tamrel::ftp {

namespace {

constexpr std::string_view webServerId = "33";

}  // namespace

std::string withRepairedFTPOwners(std::string_view content, const FTPHomeOwnerLookup& lookup,
                                  FTPOwnerRepairs& repairs) {
    std::vector<std::string> lines;
    for (std::string_view line : text::splitOn(content, '\n')) {
        std::string kept(line);
        std::vector<std::string_view> fields = text::splitOn(line, ':');
        if (text::trimSpace(line).empty() || fields.size() < 7) {
            lines.push_back(std::move(kept));
            continue;
        }
        auto owner = lookup(std::string(fields[5]));
        if (!owner && (fields[2] == webServerId || fields[3] == webServerId)) {
            repairs.refused.push_back({std::string(fields[0]), owner.error()});
        }
        std::string uid = owner ? std::to_string(owner->uid) : "";
        std::string gid = owner ? std::to_string(owner->gid) : "";
        // With an owner of 1005:1005, lines holding 33:33 or 1005:33 are rewritten, 1005:1005 is
        // already right, and 0:0 or 1007:33 stays because that uid is neither the web server's nor
        // the customer's. A refused look-up makes `ours` false, so the empty id texts are never
        // written.
        bool ours = owner && (fields[2] == webServerId || fields[2] == uid);
        if (!ours || (fields[2] == uid && fields[3] == gid)) {
            lines.push_back(std::move(kept));
            continue;
        }
        // `fields` holds views, here into the local strings `uid` and `gid`, so the line has to be
        // joined before this pass of the loop ends.
        fields[2] = uid;
        fields[3] = gid;
        repairs.repaired.push_back({std::string(fields[0]), *owner});
        lines.push_back(fmt::format("{}", fmt::join(fields, ":")));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

void fixFTPAccountUIDs() {
    auto content = fs::readFile(ftpPasswdPath);
    if (!content) return;
    FTPOwnerRepairs repairs;
    std::string fixed = withRepairedFTPOwners(*content, customerFTPHomeOwner, repairs);
    for (const RefusedFTPAccount& account : repairs.refused) {
        logWarn(
            "fixFTPAccountUIDs: account left with the web server's ids: its home has no "
            "customer owner",
            {{"user", account.user}, {"error", account.why}});
    }
    // Refused accounts are logged before this return, so they are reported even when there is
    // nothing to write.
    if (repairs.repaired.empty()) return;
    for (const RepairedFTPAccount& account : repairs.repaired) {
        logInfo("fixFTPAccountUIDs: remapped FTP account to home owner",
                {{"user", account.user}, {"uid", account.owner.uid}, {"gid", account.owner.gid}});
    }
    if (auto written = rewriteFTPPasswd(fixed); !written) {
        logWarn("fixFTPAccountUIDs: write failed", {{"error", written.error()}});
        return;
    }
    if (systemd::isActiveOrReloading("proftpd")) (void)reloadProFTPD();
}

}  // namespace tamrel::ftp
