/*
 * Turns the state of the host's software and services into audit findings that carry a check id, a
 * status and a message. softwareChecks gathers the raw facts from commands, package versions and
 * configuration files, then hands them to small judging functions that work on the text or values
 * passed in and run no commands themselves. A judge that returns an optional gives nothing when
 * there is nothing to judge, and that finding is then left out. The order of the steps in
 * softwareChecks is the order of the findings.
 */
#include "security/audit/software_checks.hpp"

#include <re2/re2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/dovecot/dovecot_version.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/dpkg_version.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mariadb_version.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/nginx/nginx_version.hpp"
#include "core/patterns/tables.hpp"
#include "core/php/php_paths.hpp"
#include "core/postfix/postfix_version.hpp"
#include "core/powerdns/powerdns_version.hpp"
#include "core/proftpd/proftpd_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "security/audit/eol_dates.hpp"

namespace tamrel::security {

namespace {

// The end-of-life date as the messages print it: year and month.
std::string eolMonth(std::chrono::sys_days date) {
    std::chrono::year_month_day ymd(date);
    // The casts give fmt plain integers to pad, so June 2026 prints as "2026-06".
    return fmt::format("{:04}-{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()));
}

// The trimmed, non-empty lines of a command's output.
std::vector<std::string_view> softwareOutputLines(std::string_view text) {
    // The views point into the caller's text, which must outlive them; a temporary string must not
    // be passed if the lines are kept.
    std::vector<std::string_view> lines;
    for (std::string_view raw : text::splitOn(text, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Removes at most one dot, so "example.org." and "example.org" compare equal.
std::string_view withoutTrailingDot(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

}  // namespace

std::string proftpdConfigText() {
    std::string text = fs::readFile(proftpd::mainConf()).value_or("");
    for (const std::string& path : fs::globPaths(proftpd::confDGlob())) {
        // The newline keeps a file without a final line break from running into the next one,
        // which would hide a directive from the line-anchored search in proftpdChrootCheck.
        text += "\n" + fs::readFile(path).value_or("");
    }
    return text;
}

std::optional<SecurityAuditCheck> phpEOLCheck(const std::vector<std::string>& branches,
                                              AuditClock::time_point now) {
    // No branch means PHP is not installed, which is no finding rather than a pass.
    if (branches.empty()) return std::nullopt;
    std::vector<std::string> ended, nearing;
    for (const std::string& branch : branches) {
        std::optional<std::chrono::sys_days> eol = findEOLDate(phpEOLDates, branch);
        // A branch without a date is either older than the table, and counts as ended, or unknown
        // for another reason, and is skipped. A skipped branch changes no result, so a host with
        // only such branches passes.
        if (!eol) {
            if (phpVersionBelowKnown(branch)) ended.push_back(branch);
            continue;
        }
        EOLState state = eolState(*eol, now);
        if (state == EOLState::past) ended.push_back(branch);
        if (state == EOLState::near) nearing.push_back(branch);
    }
    // Ended branches outrank nearing ones: with one of each, the finding is a fail that names just
    // the ended branch, and the nearing one shows up once the other is gone.
    if (!ended.empty()) {
        return SecurityAuditCheck{
            "php_eol_version", "fail",
            fmt::format("PHP {} is end-of-life and no longer receives security updates",
                        fmt::join(ended, ", ")),
            "php"};
    }
    if (!nearing.empty()) {
        return SecurityAuditCheck{
            "php_eol_version", "warn",
            fmt::format("PHP {} is approaching end-of-life \u2014 plan an upgrade",
                        fmt::join(nearing, ", ")),
            "php"};
    }
    return SecurityAuditCheck{"php_eol_version", "pass",
                              "All installed PHP versions still receive security updates", ""};
}

std::optional<SecurityAuditCheck> osEOLCheck(const host::OSRelease& release,
                                             AuditClock::time_point now) {
    if (release.id != "debian") return std::nullopt;
    const std::string& v = release.versionId;
    std::optional<std::chrono::sys_days> eol = findEOLDate(debianEOLDates, v);
    // Without a date there is no month to print, so both outcomes return here. A release older
    // than the table fails; otherwise the check passes, with wording that admits the date was not
    // verified.
    if (!eol) {
        if (debianVersionBelowKnown(v)) {
            return SecurityAuditCheck{
                "os_eol", "fail",
                fmt::format("Debian {} is older than every release this build knows about \u2014 "
                            "it has long stopped receiving security updates",
                            v),
                ""};
        }
        return SecurityAuditCheck{
            "os_eol", "pass",
            fmt::format("Debian {} is newer than this panel build knows about \u2014 presumed "
                        "supported, but the end-of-life date could not be verified",
                        v),
            ""};
    }
    const std::string month = eolMonth(*eol);
    // The past and near states return their own finding; ahead leaves the switch for the pass
    // below.
    switch (eolState(*eol, now)) {
        case EOLState::past:
            return SecurityAuditCheck{
                "os_eol", "fail",
                fmt::format("Debian {} is end-of-life (support ended {}) \u2014 no more security "
                            "support",
                            v, month),
                ""};
        case EOLState::near:
            return SecurityAuditCheck{
                "os_eol", "warn",
                fmt::format("Debian {} is approaching end-of-life ({}) \u2014 plan an upgrade", v,
                            month),
                ""};
        case EOLState::ahead:
            break;
    }
    return SecurityAuditCheck{"os_eol", "pass",
                              fmt::format("Debian {} receives security updates until {}", v, month),
                              ""};
}

std::optional<SecurityAuditCheck> componentInventoryCheck(
    const std::vector<std::pair<std::string, std::string>>& versions) {
    std::vector<std::string> known;
    for (const auto& [name, version] : versions) {
        // Trimming serves only to spot a blank version, which drops the component from the list.
        // The message prints the version as it was passed in.
        std::string_view v = text::trimSpace(version);
        if (!v.empty()) known.push_back(fmt::format("{} {}", name, version));
    }
    if (known.empty()) return std::nullopt;
    return SecurityAuditCheck{"component_inventory", "pass",
                              fmt::format("Core services receive security support via the OS "
                                          "lifecycle + automatic updates: {}",
                                          fmt::join(known, ", ")),
                              ""};
}

SecurityAuditCheck proftpdChrootCheck(std::string_view config) {
    // The m flag lets ^ match at each line start, and i ignores case. Only whitespace may stand
    // before the directive, so "# DefaultRoot ~" does not count. Text after the tilde is not
    // looked at. The pattern is static so that it is compiled once.
    static const RE2 chroot(R"((?mi)^\s*DefaultRoot\s+~)");
    if (RE2::PartialMatch(config, chroot)) {
        return {"proftpd_chroot", "pass",
                "FTP/SFTP users are chrooted to their home directory (DefaultRoot ~)", ""};
    }
    return {"proftpd_chroot", "warn",
            "ProFTPD is installed but DefaultRoot ~ (chroot) was not found \u2014 FTP users may "
            "reach outside their home",
            ""};
}

SecurityAuditCheck mailTLSCheck(std::string_view level) {
    // The comparison is exact, so the level must arrive without surrounding whitespace. An empty
    // level, as from a failed query, ends in the warning, where the {:?} format shows it as a
    // visible pair of quotes.
    if (level == "may" || level == "encrypt") {
        return {"mail_tls", "pass",
                fmt::format("Postfix offers TLS for mail transport (smtpd_tls_security_level={})",
                            level),
                ""};
    }
    return {"mail_tls", "warn",
            fmt::format("Postfix does not enforce TLS (smtpd_tls_security_level={:?}) \u2014 mail "
                        "may transit in the clear",
                        level),
            ""};
}

SecurityAuditCheck mariadbBindCheck(std::string_view output) {
    std::vector<std::string_view> fields = text::splitFields(output, " \t\n\r\v\f");
    const bool networkingOff = !fields.empty() && fields[0] == "1";
    std::string_view bind = fields.size() >= 2 ? fields[1] : std::string_view();
    if (networkingOff || bind == "127.0.0.1" || bind == "::1" || bind == "localhost") {
        return {"mariadb_local_bind", "pass",
                "MariaDB is not reachable over the network (socket / loopback only)", ""};
    }
    return {"mariadb_local_bind", "warn",
            fmt::format("MariaDB listens on {:?} \u2014 verify the firewall blocks 3306 from "
                        "outside",
                        bind),
            ""};
}

SecurityAuditCheck nginxTLSCheck(std::string_view dump) {
    int count = 0;
    for (std::string_view raw : text::splitOn(dump, '\n')) {
        // The blank after the name keeps "ssl_certificate_key" lines out of the count, and
        // trimming first lets indented lines in. A commented line starts with "#" and is not
        // counted.
        if (text::trimSpace(raw).starts_with("ssl_certificate ")) ++count;
    }
    if (count > 0) {
        return {
            "nginx_tls", "pass",
            fmt::format("nginx serves HTTPS on {} virtual host(s) with a TLS certificate", count),
            ""};
    }
    return {"nginx_tls", "warn",
            "nginx has no HTTPS virtual host configured \u2014 traffic may be served in the clear",
            ""};
}

bool zoneHasDNSSECKey(std::string_view keyListing, std::string_view zone) {
    zone = withoutTrailingDot(text::trimSpace(zone));
    // A blank zone or a lone "." is empty by now, and would otherwise equal a "." field of the
    // listing once its dot is removed.
    if (zone.empty()) return false;
    for (std::string_view line : text::splitOn(keyListing, '\n')) {
        // Every field is compared, so the column that holds the zone does not matter. The match is
        // on the whole field: "example.org" is not found in "sub.example.org".
        for (std::string_view field : text::splitFields(line, " \t\r\v\f")) {
            if (withoutTrailingDot(field) == zone) return true;
        }
    }
    return false;
}

std::optional<SecurityAuditCheck> dnssecCheck(std::string_view zoneList, std::string_view keys) {
    std::vector<std::string_view> zones;
    for (std::string_view line : softwareOutputLines(zoneList)) {
        // Lines that open with a bracket are not taken as zone names, so they do not raise the
        // total either.
        if (!line.starts_with('[')) zones.push_back(line);
    }
    if (zones.empty()) return std::nullopt;
    size_t signedZones = 0;
    // Each zone scans the whole key listing again, so the cost grows with zones times keys. The
    // count only feeds the message; unsigned zones do not lower the status.
    for (std::string_view zone : zones) signedZones += zoneHasDNSSECKey(keys, zone) ? 1 : 0;
    return SecurityAuditCheck{
        "powerdns_dnssec", "pass",
        fmt::format("DNSSEC signed on {} of {} DNS zone(s) \u2014 DNSSEC is optional per zone",
                    signedZones, zones.size()),
        ""};
}

bool quotaActiveFrom(std::string_view report) {
    const std::string lowered = text::toLowerAscii(report);
    // The refusals are tested first and in lower case, because such a message could also contain
    // one of the words that count as a report below.
    if (lowered.find("no quota enabled") != std::string::npos ||
        lowered.find("not all specified") != std::string::npos) {
        return false;
    }
    // These markers are matched in exact case on the original text. An empty report holds neither,
    // so a repquota that printed nothing reads as inactive.
    return report.find("Block limits") != std::string_view::npos ||
           report.find("User ") != std::string_view::npos;
}

SecurityAuditCheck diskQuotaCheck(bool active) {
    if (active) {
        return {"disk_quota", "pass",
                "Festplatten-Quota auf / aktiv \u2014 per-Kunde Disk- und Inode-Limits werden "
                "durchgesetzt",
                ""};
    }
    return {"disk_quota", "warn",
            "Festplatten-Quota auf / NICHT aktiv \u2014 per-Kunde Disk- und Inode-Limits "
            "(DiskQuotaMB / MaxInodes) werden nicht durchgesetzt. Root-FS mit usrquota mounten + "
            "quotaon (siehe Dokumentation: Admin \u2192 Festplatten-Quota).",
            ""};
}

AuditFindings softwareChecks(AuditProbes& probes) {
    AuditFindings out;
    // Lets the optional checks be appended in one call; an empty one leaves no entry.
    auto add = [&](std::optional<SecurityAuditCheck> c) {
        if (c) out.push_back(std::move(*c));
    };

    // The output is kept: the lines are views into it.
    const std::string phpDirs = probes.output(
        {"bash", "-c", fmt::format("ls -1 {}/ 2>/dev/null | sort -V", php::configRoot())});
    std::vector<std::string> branches;
    for (std::string_view line : softwareOutputLines(phpDirs)) branches.emplace_back(line);
    add(phpEOLCheck(branches, AuditClock::now()));
    add(osEOLCheck(host::readOSRelease(), AuditClock::now()));

    std::string proftpd = host::dpkgVersion("proftpd-core");
    // The version is looked up under a second package name when the first gives none. If both are
    // empty, the inventory drops ProFTPD.
    if (proftpd.empty()) proftpd = host::dpkgVersion("proftpd-basic");
    add(componentInventoryCheck({{"nginx", nginx::version()},
                                 {"MariaDB", host::parseMariaDBVersion()},
                                 {"Postfix", postfix::versionText()},
                                 {"Dovecot", dovecot::versionText()},
                                 {"PowerDNS", host::parsePowerDNSVersion()},
                                 {"ProFTPD", proftpd},
                                 {"rspamd", host::dpkgVersion("rspamd")}}));

    if (fs::fileExists(proftpd::mainConf())) out.push_back(proftpdChrootCheck(proftpdConfigText()));
    if (AuditProbes::onPath("postconf")) {
        // The -h option prints the bare value without "name = ", which is what mailTLSCheck
        // compares.
        out.push_back(mailTLSCheck(probes.output({"postconf", "-h", "smtpd_tls_security_level"})));
    }
    if (AuditProbes::onPath("mysql")) {
        auto bind =
            mariadb::runMySQLQuery("SELECT @@global.skip_networking, @@global.bind_address");
        if (!bind) logWarn("command failed", {{"command", "mysql"}, {"error", bind.error()}});
        // A failed query is logged and becomes an empty view, which adds no finding instead of a
        // warning about an empty address. The view points into bind, so both stay in this block.
        std::string_view output = bind ? text::trimSpace(*bind) : std::string_view();
        if (!output.empty()) out.push_back(mariadbBindCheck(output));
    }
    // An empty dump skips the check; nginxTLSCheck would otherwise count no certificate and warn
    // that HTTPS is missing.
    if (AuditProbes::onPath("nginx") && !probes.nginxDump().empty()) {
        out.push_back(nginxTLSCheck(probes.nginxDump()));
    }
    if (AuditProbes::onPath("pdnsutil")) {
        std::string zones = probes.output({"pdnsutil", "list-all-zones"});
        // The key listing is fetched only when the zone list has a non-blank line, which saves a
        // second command on a server without zones.
        if (!softwareOutputLines(zones).empty()) {
            add(dnssecCheck(zones, probes.output({"pdnsutil", "list-keys"})));
        }
    }
    // Runs without a check for the tool: a host without repquota output gets the warning, not
    // silence.
    out.push_back(diskQuotaCheck(quotaActiveFrom(probes.output({"repquota", "-u", "/"}))));
    return out;
}

}  // namespace tamrel::security
