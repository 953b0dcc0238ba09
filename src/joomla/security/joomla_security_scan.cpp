/*
 * Checks a Joomla installation for risky settings and files and rates the result. joomlaFindings
 * runs the checks in a fixed order and collects their findings, with small helpers for modes and
 * settings; scanJoomlaSecurity then counts them by status and computes the score. Some checks add
 * nothing when they have nothing to report, so the number of findings, by which the score is
 * divided, differs between sites.
 */
#include "joomla/security/joomla_security_scan.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "joomla/site/joomla_files.hpp"

namespace tamrel::joomla {

namespace {

// Padded to four digits: 0644 reads "0644", and a directory with the sticky bit reads "1777".
std::string octalMode(const struct stat& st) {
    return fmt::format("{:04o}", st.st_mode & 07777);
}

bool isJoomlaDirectory(const JoomlaSite& site, std::string_view relative) {
    auto st = statJoomlaEntry(site, relative);
    return st && S_ISDIR(st->st_mode);
}

// Whether configuration.php assigns `setting` one of `values`, quoted or not.
bool assignsSetting(std::string_view text, std::string_view setting, std::string_view values) {
    // The three alternatives demand matching quotes or none, and the semicolon demands the whole
    // value: for ftp_enable and "1", both '1' and 1 match, but '10' does not. `values` goes in
    // unescaped, which lets a caller pass choices split by |. The raw string needs its own
    // delimiter because the pattern itself contains a parenthesis followed by a double quote.
    const std::string pattern =
        fmt::format(R"re(\${0}\s*=\s*(?:'(?:{1})'|"(?:{1})"|(?:{1}))\s*;)re", setting, values);
    return RE2::PartialMatch(text, RE2(pattern));
}

JoomlaSecurityFinding configurationPermissions(const JoomlaSite& site) {
    const std::string check = "configuration.php permissions";
    auto st = statJoomlaEntry(site, "configuration.php");
    if (!st) return {check, "fail", "Datei nicht gefunden"};
    const mode_t perms = st->st_mode & 07777;
    const std::string mode = octalMode(*st);
    // The worse case must come first: 0666 has both write bits and has to fail, not warn. 0664
    // reaches the group check, and 0644 falls through to the last return.
    if (perms & S_IWOTH)
        return {check, "fail", "World-writable: " + mode + " — sofort auf 0444 setzen"};
    if (perms & S_IWGRP) {
        return {check, "warn", "Schreibbar für Group/Other: " + mode + " — empfohlen: 0444"};
    }
    if (perms == 0444 || perms == 0440 || perms == 0400) {
        return {check, "pass", mode + " (Joomla-Empfehlung)"};
    }
    return {check, "warn", mode + " — Owner-Write noch aktiv, empfohlen: 0444"};
}

std::vector<JoomlaSecurityFinding> joomlaFindings(const JoomlaSite& site) {
    std::vector<JoomlaSecurityFinding> findings{configurationPermissions(site)};
    if (joomlaEntryExists(site, ".htaccess")) {
        findings.push_back({"htaccess info disclosure", "pass", ".htaccess aktiv"});
    } else if (joomlaEntryExists(site, "htaccess.txt")) {
        findings.push_back(
            {"htaccess info disclosure", "fail",
             "htaccess.txt nicht zu .htaccess umbenannt — SEF + Security-Rules inaktiv"});
    } else {
        findings.push_back(
            {"htaccess info disclosure", "warn", "Weder .htaccess noch htaccess.txt vorhanden"});
    }
    if (isJoomlaDirectory(site, "installation")) {
        findings.push_back(
            {"installation directory", "fail", "/installation/ existiert noch — sofort löschen"});
    } else {
        findings.push_back({"installation directory", "pass", "Entfernt"});
    }
    // An unreadable or empty file adds none of these three findings, so settings that were not
    // read do not count as passes.
    if (auto text = readJoomlaFile(site, "configuration.php"); text && !text->empty()) {
        if (assignsSetting(*text, "ftp_enable", "1")) {
            findings.push_back({"FTP layer enabled", "fail",
                                "FTP-Layer aktiv — legt FTP-Zugangsdaten in der DB ab"});
        } else {
            findings.push_back({"FTP layer enabled", "pass", "Deaktiviert"});
        }
        if (assignsSetting(*text, "error_reporting", "maximum|development")) {
            findings.push_back({"error_reporting", "warn",
                                "Auf Development gesetzt — in Production `default` oder `none`"});
        } else {
            findings.push_back({"error_reporting", "pass", "Productions-sicher"});
        }
        if (assignsSetting(*text, "debug", "1")) {
            findings.push_back(
                {"debug mode", "warn", "Debug-Modus aktiv — in Production deaktivieren"});
        } else {
            findings.push_back({"debug mode", "pass", "Deaktiviert"});
        }
    }
    if (joomlaEntryExists(site, "administrator")) {
        if (joomlaEntryExists(site, "administrator/.htaccess")) {
            findings.push_back(
                {"administrator/ .htaccess", "pass", "Admin-Verzeichnis hat eigene .htaccess"});
        } else {
            findings.push_back({"administrator/ .htaccess", "warn",
                                "Keine .htaccess in administrator/ — IP-Beschränkung dort "
                                "empfohlen"});
        }
    }
    // Only a world-writable directory adds a finding. The others are not counted as passes, so
    // this loop can lower the score but never raise it.
    for (std::string_view dir : {"tmp", "logs", "cache", "administrator/cache"}) {
        auto st = statJoomlaEntry(site, dir);
        if (st && S_ISDIR(st->st_mode) && (st->st_mode & S_IWOTH)) {
            findings.push_back(
                {std::string(dir) + "/ permissions", "fail", "World-writable: " + octalMode(*st)});
        }
    }
    return findings;
}

}  // namespace

JoomlaSecurityScan scanJoomlaSecurity(const JoomlaSite& site) {
    JoomlaSecurityScan scan{.findings = joomlaFindings(site)};
    for (const auto& f : scan.findings) {
        // Each comparison adds 0 or 1. A new status word would be left out of all three counters
        // and so out of the score.
        scan.passCount += f.status == "pass";
        scan.warnCount += f.status == "warn";
        scan.failCount += f.status == "fail";
    }
    const int total = scan.passCount + scan.warnCount + scan.failCount;
    // Integer division: 5 pass, 1 warn and 1 fail give (500 + 50) / 7 = 78.
    if (total != 0) scan.score = (100 * scan.passCount + 50 * scan.warnCount) / total;
    return scan;
}

}  // namespace tamrel::joomla
