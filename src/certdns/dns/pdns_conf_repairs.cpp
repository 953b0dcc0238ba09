/*
 * Repairs the main PowerDNS configuration file in two independent ways: one narrows its mode and
 * ownership, the other aligns its API key with the agent's. Both return nothing and only log when
 * a change fails, so a caller cannot tell the outcome. Both do nothing when the file already fits.
 */
#include "certdns/dns/pdns_conf_repairs.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"
#include "core/powerdns/powerdns_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

// root:pdns, through a handle that never follows a link.
Result<void> chownPdnsConf() {
    std::optional<gid_t> pdns = host::groupId("pdns");
    if (!pdns) return failf("chown {}: unknown group pdns", powerdns::mainConf());
    return fs::setOwnerModeBeneath(powerdns::configDir(), powerdns::mainConf(),
                                   fs::Ownership{0, *pdns}, std::nullopt);
}

}  // namespace

void fixPdnsConfPermissions() {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the file is left alone, as is a
    // missing file.
    if (::lstat(powerdns::mainConf(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Only the read bit for others counts: 0644 is repaired, while 0640 and 0660 end here.
    if ((st.st_mode & S_IROTH) == 0) return;
    // The mode goes first, so other users lose access even when the group is unknown and the chown
    // fails.
    if (auto chmodded = fs::setOwnerModeBeneath(powerdns::configDir(), powerdns::mainConf(),
                                                std::nullopt, 0640);
        !chmodded) {
        logWarn("fixPdnsConfPermissions: chmod failed", {{"error", chmodded.error()}});
        return;
    }
    if (auto chowned = chownPdnsConf(); !chowned) {
        logWarn("fixPdnsConfPermissions: chown failed", {{"error", chowned.error()}});
        return;
    }
    logInfo("fixPdnsConfPermissions: tightened pdns.conf to 0640 root:pdns");
}

void ensurePDNSAPIKeySync(const Config& cfg) {
    if (!cfg.hasRole("dns") || cfg.pdnsApiKey.empty()) return;
    auto text = fs::readFile(powerdns::mainConf());
    if (!text) return;
    const std::string expected = "api-key=" + cfg.pdnsApiKey;
    // The lines are views into text, and the replaced one will view expected; both strings must
    // outlive the joining below.
    std::vector<std::string_view> lines = text::splitOn(*text, '\n');
    bool found = false;
    for (std::string_view& line : lines) {
        if (!text::trimSpace(line).starts_with("api-key=")) continue;
        // A matching key returns before the write, which also spares PowerDNS a restart.
        if (text::trimSpace(line) == expected) return;
        line = expected;
        found = true;
        break;
    }
    if (!found) return;
    std::string updated;
    // A newline goes before each line but the first, so the joining adds none at the end.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) updated += '\n';
        updated += lines[i];
    }
    fs::WriteOptions options{.mode = 0640, .owner = 0, .group = host::groupId("pdns")};
    if (auto written = fs::writeFile(powerdns::mainConf(), updated, options); !written) {
        logWarn("ensurePDNSAPIKeySync: write pdns.conf failed", {{"error", written.error()}});
        return;
    }
    (void)systemd::restart("pdns");
    logInfo(
        "pdns: reconciled api-key with agent PDNS_API_KEY (was mismatched → zone API returned "
        "401)");
}

}  // namespace tamrel::certdns
