/*
 * Checks an installation for risky settings and, in a separate request, applies hardening steps
 * the caller names. The scan only reads: scanJoomla gathers findings from file modes, the presence
 * of entries and the text of configuration.php, and SecurityScan counts them into a score. Harden
 * passes each action to applyJoomlaHardening and sorts the outcomes into applied and failed ones.
 * Several actions answer a finding of the scan, so the mode or entry a check accepts and the one
 * its action produces have to be changed together.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <tuple>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/exec/customer_run.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/joomla_files.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

namespace {

// `status` has to be "pass", "warn" or "fail" exactly; SecurityScan compares these strings, and a
// finding with another one would be listed but left out of the counts and the score.
struct JoomlaSecurityFinding {
    std::string check;
    std::string status;
    std::string detail;
};

// `actions` may be left out; the request then changes nothing and is answered with two empty
// lists.
struct JoomlaHardenRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::vector<std::string> actions;
    static constexpr auto fields() {
        using R = JoomlaHardenRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          field("actions", &R::actions)};
    }
};

// The mask removes the file type and the width pads with zeros, so a regular file with st_mode
// 0100644 is shown as "0644".
std::string octalMode(const struct stat& st) {
    return fmt::format("{:04o}", st.st_mode & 07777);
}

// Whether the entry `relative` of the installation is there, a link counting as an entry (it is
// looked at, never followed).
bool joomlaEntryExists(const JoomlaSite& site, std::string_view relative) {
    auto dir = openJoomlaDir(site);
    if (!dir) return false;
    int parent = dir->get();
    // Declared outside the branch so that the subdirectory's descriptor stays open until fstatat()
    // has used it through `parent`.
    fs::UniqueFd held;
    // Only the last component is looked up by name: for "administrator/.htaccess" the directory
    // "administrator" is opened and ".htaccess" sought in it. A name without a slash is sought in
    // the installation itself.
    size_t slash = relative.rfind('/');
    if (slash != std::string_view::npos) {
        auto sub = fs::openDirAt(dir->get(), relative.substr(0, slash), site.dir);
        if (!sub) return false;
        held = std::move(*sub);
        parent = held.get();
        relative = relative.substr(slash + 1);
    }
    struct stat st {};
    // The copy into a std::string supplies the terminating null character, which a string_view
    // does not guarantee.
    return ::fstatat(parent, std::string(relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// An entry that cannot be examined counts as no directory.
bool isJoomlaDirectory(const JoomlaSite& site, std::string_view relative) {
    auto st = statJoomlaEntry(site, relative);
    return st && S_ISDIR(st->st_mode);
}

// Whether configuration.php assigns `setting` one of `values`, quoted or not.
bool assignsSetting(std::string_view text, std::string_view setting, std::string_view values) {
    // Both arguments enter the pattern unescaped, which is what lets "maximum|development" mean
    // either word, so they must be valid expression text. For "debug" and "1" it matches $debug =
    // 1; and $debug = '1'; but not $debug = '10'; because the closing quote or the semicolon must
    // follow the value.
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
    // The tests run from worst to best, and the first that holds decides: 0666 fails as
    // world-writable although it is group-writable too, 0664 warns for the group, 0444 passes, and
    // 0644 falls through to the last warning because the owner may still write.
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

std::vector<JoomlaSecurityFinding> scanJoomla(const JoomlaSite& site) {
    std::vector<JoomlaSecurityFinding> findings{configurationPermissions(site)};
    // An active .htaccess passes whether or not htaccess.txt is still there; the template alone
    // fails, and neither file only warns.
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
    // When the file cannot be read or is empty, these three checks add no finding at all, so they
    // neither raise nor lower the score.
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
    // Without an administrator entry there is nothing to protect, and the check is left out
    // instead of warning.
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
    // Only a world-writable directory yields a finding. One that is missing or has a sound mode
    // adds no "pass", so these directories can lower the score but not raise it.
    for (std::string_view dir : {"tmp", "logs", "cache", "administrator/cache"}) {
        auto st = statJoomlaEntry(site, dir);
        if (st && S_ISDIR(st->st_mode) && (st->st_mode & S_IWOTH)) {
            findings.push_back(
                {std::string(dir) + "/ permissions", "fail", "World-writable: " + octalMode(*st)});
        }
    }
    return findings;
}

Result<void> disableJoomlaFtpLayer(const JoomlaSite& site) {
    auto text = readJoomlaFile(site, "configuration.php");
    if (!text) return wrap("disable_ftp_layer: read", text.error());
    auto st = statJoomlaEntry(site, "configuration.php");
    // The mode is remembered before the rewrite; if it cannot be read, the new file gets 0444.
    const mode_t mode = st ? st->st_mode & 07777 : 0444;
    // Group 1 holds the assignment up to an optional opening quote, and the word boundary keeps a
    // value such as 10 from matching. In the replacement RE2 reads a single digit as the group
    // number, so \10 is group 1 followed by a literal 0: $ftp_enable = '1' becomes $ftp_enable =
    // '0'.
    static const RE2 ftpEnable(R"((\$ftp_enable\s*=\s*['"]?)1\b)");
    RE2::GlobalReplace(&*text, ftpEnable, R"(\10)");
    // Written aside with the remembered mode: the file is never writable on the way.
    fs::Ownership owner = st ? fs::Ownership{.uid = st->st_uid, .gid = st->st_gid}
                             : joomlaCustomerOwnership(site).value_or(fs::Ownership{});
    if (auto written = writeJoomlaConfigFile(site, *text, mode, owner); !written) {
        return wrap("disable_ftp_layer: write", written.error());
    }
    return {};
}

Result<void> copyJoomlaHtaccess(const JoomlaSite& site) {
    // An existing .htaccess is left as it is and the action counts as done, so the customer's own
    // rules are not overwritten by the template.
    if (joomlaEntryExists(site, ".htaccess")) return {};
    if (!joomlaEntryExists(site, "htaccess.txt")) {
        return fail("remove_htaccess_info: htaccess.txt nicht gefunden");
    }
    // Copied by the customer: root writes nothing there.
    auto ran = exec::runAsCustomer(
        {.user = site.user},
        {"cp", "--", joomlaFile(site, "htaccess.txt"), joomlaFile(site, ".htaccess")},
        {.capture = exec::Capture::combined});
    if (ran && ran->ok()) return {};
    // Either the command ran and reported failure, or it could not be run; only in the first case
    // is there output to append.
    Error why = ran ? ran->failure() : ran.error();
    return fail(fmt::format("remove_htaccess_info: {}: {}", why.text(),
                            ran ? text::trimSpace(ran->out) : std::string_view()));
}

Result<void> applyJoomlaHardening(const JoomlaSite& site, const std::string& action) {
    // Both names lead to the same step: configuration.php gets mode 0444, which
    // configurationPermissions reports as a pass.
    if (action == "fix_permissions" || action == "secure_configuration") {
        auto set = fs::setOwnerModeBeneath(site.home, joomlaFile(site, "configuration.php"),
                                           std::nullopt, 0444);
        if (!set) return fail(action + ": " + set.error().text());
        return {};
    }
    if (action == "disable_ftp_layer") return disableJoomlaFtpLayer(site);
    if (action == "remove_installation") {
        auto removed = fs::removeTreeBeneath(site.home, joomlaFile(site, "installation"));
        if (!removed) return fail("remove_installation: " + removed.error().text());
        return {};
    }
    if (action == "remove_htaccess_info") return copyJoomlaHtaccess(site);
    return fail("unknown action: " + action);
}

}  // namespace

void JoomlaHandler::SecurityScan(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    std::vector<JoomlaSecurityFinding> findings = scanJoomla(*site);
    int pass = 0, warn = 0, failed = 0;
    Json list = Json::array();
    for (const auto& f : findings) {
        // Each comparison adds 1 or 0, so a finding raises just the counter of its own status.
        pass += f.status == "pass";
        warn += f.status == "warn";
        failed += f.status == "fail";
        list.push_back({{"check", f.check}, {"status", f.status}, {"detail", f.detail}});
    }
    const int total = pass + warn + failed;
    // A pass is worth 100, a warning 50 and a failure 0, averaged with integer division: 6 passes,
    // 2 warnings and 1 failure give 700 / 9 = 77. The test for zero keeps the division defined.
    const int score = total == 0 ? 100 : (100 * pass + 50 * warn) / total;
    ctx.envelope(200,
                 Json{{"score", score},
                      {"pass_count", pass},
                      {"warn_count", warn},
                      {"fail_count", failed},
                      {"findings", list}},
                 nullptr, "OK");
}

void JoomlaHandler::Harden(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaHardenRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    Json applied = Json::array(), errors = Json::array();
    // Actions run in the order given, and a failed or unknown one does not stop those after it.
    // The answer is 200 even if all of them fail, so the caller has to read `errors`.
    for (const std::string& action : req->actions) {
        if (auto done = applyJoomlaHardening(*site, action)) {
            applied.push_back(action);
        } else {
            errors.push_back(done.error().text());
        }
    }
    logInfo("joomla hardening applied", {{"install_path", site->dir},
                                         {"actions_applied", applied.dump()},
                                         {"errors", errors.dump()}});
    ctx.envelope(200, Json{{"applied", applied}, {"errors", errors}}, nullptr,
                 "Hardening durchgeführt");
}

}  // namespace tamrel::joomla
