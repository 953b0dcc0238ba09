/*
 * Switches SRS for forwarded mail on or off on the host, by editing postsrsd's defaults, Postfix's
 * canonical maps and its recipient restrictions. A request comes in through configureSRS, which
 * runs applySRS and stores the choice in the state file only after success; at start-up ensureSRS
 * reads that file and runs applySRS again. The text functions work on strings alone, while the
 * functions around them run the commands and write the files. Switching on prepares and restarts
 * postsrsd before Postfix is pointed at it, and switching off goes the other way round.
 */
#include "mailsvc/srs/srs_config.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/text/replace_all.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::mailsvc::srs {

namespace {

// Postfix evaluates both lists for a recipient, and an OK in one does not skip the other, so the
// access entry has to stand in both.
constexpr const char* restrictionSettings[] = {"smtpd_relay_restrictions",
                                               "smtpd_recipient_restrictions"};

// Held for the whole of applySRS: setPostsrsdOption reads a file, changes the text and writes it
// back, so two interleaved switches could lose each other's edits.
std::mutex srsLock;

// The comma depends on `out` being non-empty, so items must not be empty; the callers pass
// dedupeLower's result, which has no empty entries. {"a.de", "b.de"} gives "a.de,b.de".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// Rewrites the whole file from its current text, so an unreadable file is an error; applySRS
// installs the package first when the file is missing.
Result<void> setPostsrsdOption(const std::string& defaults, std::string_view key,
                               std::string_view value) {
    auto text = fs::readFile(defaults);
    if (!text) return wrapf(text.error(), "read postsrsd defaults: {}");
    return fs::writeFile(defaults, withPostsrsdOption(*text, key, value),
                         {.mode = 0644, .keepExisting = true});
}

// Puts the entry into (or takes it out of) one restriction setting.
Result<void> setSRSAccessOn(std::string_view setting, bool on, const std::string& entry) {
    const auto read = exec::runChecked({"postconf", "-h", std::string(setting)});
    if (!read.ok()) return wrapf(read.error(), "read {}: {}", setting);
    const std::string value(read.output());
    // Older versions accepted every address at the SRS domain and its subdomains through a map.
    std::string changed = restrictionsWithoutEntry(
        value, std::string("check_recipient_access hash:") + postfix::legacySrsRecipientAccess());
    // The old map entry is gone from `changed` by now in both directions, so switching on replaces
    // it and switching off leaves neither entry behind.
    changed = on ? restrictionsWithEntry(changed, entry) : restrictionsWithoutEntry(changed, entry);
    // Compared with the value as read, so a repeated switch leaves this setting alone.
    if (changed == value) return {};
    if (auto set = exec::runChecked({"postconf", "-e", std::string(setting) + "=" + changed},
                                    {.capture = exec::Capture::stderrOnly});
        !set.ok()) {
        return wrapf(set.error(), "set {}: {}", setting);
    }
    return {};
}

Result<void> setSRSRecipientAccess(bool on, const SRSPaths& paths) {
    const std::string entry = srsAccessEntry(paths.accessTable);
    for (const char* setting : restrictionSettings) {
        if (auto set = setSRSAccessOn(setting, on, entry); !set) return set;
    }
    return {};
}

// The Postfix part of switching on, under the Postfix lock: a failure of the change or of Postfix's
// check puts main.cf and the access table back; a failed reload keeps them and fails the switch.
Result<void> wirePostfix(const std::string& srsDomain, const SRSPaths& paths) {
    const postfix::Change plan{.takeUp = {.by = TakeUp::reload, .keepOnFailure = true},
                               .paths = paths.postfixConfig,
                               .alsoCapture = {paths.accessTable}};
    auto applied = postfix::applyChange(
        plan, writing([&]() -> Result<void> {
            // Postfix asks port 10001 to rewrite senders and port 10002 to turn rewritten
            // recipients back. The classes limit both to envelope addresses; without them the
            // addresses in message headers would be rewritten too.
            if (auto set =
                    exec::runChecked({"postconf", "-e", "sender_canonical_maps=tcp:127.0.0.1:10001",
                                      "sender_canonical_classes=envelope_sender",
                                      "recipient_canonical_maps=tcp:127.0.0.1:10002",
                                      "recipient_canonical_classes=envelope_recipient"},
                                     {.capture = exec::Capture::stderrOnly});
                !set.ok()) {
                return wrapf(set.error(), "postconf wire SRS: {}");
            }
            // Written before the restrictions name it, so Postfix's check finds the table. A
            // regexp table is read as plain text and needs no postmap run.
            if (auto written =
                    fs::writeFile(paths.accessTable, srsAccessTableText(srsDomain), {.mode = 0644});
                !written) {
                return wrapf(written.error(), "write srs access map: {}");
            }
            return setSRSRecipientAccess(true, paths);
        }));
    if (!applied) {
        return errorFor(applied.error(),
                        {.check = {.context = "postfix check after SRS wiring",
                                   .log = [](const ServiceRefusal& refused) {
                                       logWarn("postfix check after SRS wiring reported issues",
                                               {{"output", refused.error}});
                                   }}});
    }
    // The change itself was applied here and stays in place, but the error makes configureSRS skip
    // the state file, which keeps its earlier content.
    if (const auto& reload = applied->failedTakeUp) {
        return wrapf(reload->error(), "reload postfix: {}");
    }
    return {};
}

}  // namespace

std::string srsAccessEntry(const std::string& accessTable) {
    return "check_recipient_access regexp:" + accessTable;
}

std::vector<std::string> dedupeLower(const std::vector<std::string>& domains) {
    std::vector<std::string> out;
    for (const std::string& domain : domains) {
        // Trimming and lowering come before the check and the search, so spellings of one name
        // meet: {" Mail.de ", "", "mail.de"} gives {"mail.de"}.
        std::string d = text::toLowerAscii(text::trimSpace(domain));
        if (d.empty() || !patterns::matches(patterns::domainNamePattern(), d)) continue;
        if (std::ranges::find(out, d) == out.end()) out.push_back(std::move(d));
    }
    return out;
}

std::string withPostsrsdOption(std::string_view defaults, std::string_view key,
                               std::string_view value) {
    // The "=" belongs to the prefix, so the key SRS_DOMAIN does not match a line that sets a
    // longer name starting with it.
    const std::string set = std::string(key) + "=";
    std::vector<std::string> lines;
    for (std::string_view line : text::splitOn(defaults, '\n')) lines.emplace_back(line);
    // A text that ends in a newline leaves an empty last piece; kept, it would add a blank line on
    // each rewrite, as the loop below ends each line with "\n".
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    bool found = false;
    for (std::string& line : lines) {
        const std::string_view t = text::trimSpace(line);
        // "#SRS_DOMAIN=x" counts as a commented default, but "# SRS_DOMAIN=x" does not, because
        // the key must follow the "#" directly.
        if (t.starts_with(set) || (t.starts_with('#') && t.substr(1).starts_with(set))) {
            line = set + std::string(value);
            found = true;
        }
    }
    if (!found) lines.push_back(set + std::string(value));
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string restrictionsWithEntry(std::string_view value, std::string_view entry) {
    // The part after the first colon: "check_recipient_access regexp:/t" gives "/t". Without a
    // colon, npos + 1 wraps to 0 and the whole entry is searched for.
    const std::string_view table = entry.substr(entry.find(':') + 1);
    if (value.find(table) != std::string_view::npos) return std::string(value);
    // Follows the list's own style: one comma anywhere selects ",", otherwise the new entry is set
    // off by a blank.
    const std::string sep = value.find(',') != std::string_view::npos ? "," : " ";
    std::string out(value);
    // Postfix stops at the first restriction that decides, so the entry must stand before the
    // relay check to have effect. "permit_mynetworks reject_unauth_destination" becomes
    // "permit_mynetworks check_recipient_access regexp:/t reject_unauth_destination".
    for (std::string_view check : {"reject_unauth_destination", "defer_unauth_destination"}) {
        if (size_t at = out.find(check); at != std::string::npos) {
            out.insert(at, std::string(entry) + sep);
            return out;
        }
    }
    // Neither relay check is in the list: the entry goes to the end, or becomes the whole value
    // when the list is empty.
    return out.empty() ? std::string(entry) : out + sep + std::string(entry);
}

std::string restrictionsWithoutEntry(std::string_view value, std::string_view entry) {
    // Returns the text untouched, without the clean-up of separators below, so that setSRSAccessOn
    // sees no difference and skips the write.
    if (value.find(entry) == std::string_view::npos) return std::string(value);
    std::string out(value);
    const std::string e(entry);
    // The longest separator goes first so that its comma and blank leave together: with entry E,
    // "a, E, b" becomes "a, b" and "a, E" becomes "a". Trying "," first would leave a stray blank
    // behind.
    for (std::string_view sep : {", ", ",", " "}) {
        out = text::replaceAll(out, e + std::string(sep), "");
        out = text::replaceAll(out, std::string(sep) + e, "");
    }
    // Catches an entry with no separator next to it, such as a value that consists of the entry
    // alone.
    out = text::replaceAll(out, e, "");
    out = text::replaceAll(out, ",,", ",");
    const size_t first = out.find_first_not_of(", ");
    // Nothing but separators is left, or nothing at all; substr would throw on npos.
    if (first == std::string::npos) return "";
    out = out.substr(first, out.find_last_not_of(", ") - first + 1);
    return std::string(text::trimSpace(out));
}

// Each dot is escaped because it would match any character in the pattern, and "$" keeps longer
// domains out. "srs.example.de" gives the rule "/^SRS[01][=+-][^@]*@srs\.example\.de$/ OK".
std::string srsAccessTableText(std::string_view srsDomain) {
    return "# Managed by tamrel — bounces to addresses postsrsd rewrote\n/^SRS[01][=+-][^@]*@" +
           text::replaceAll(std::string(srsDomain), ".", "\\.") + "$/ OK\n";
}

std::string srsStateText(bool enabled, std::string_view srsDomain,
                         const std::vector<std::string>& localDomains) {
    std::string domain = text::toLowerAscii(text::trimSpace(srsDomain));
    // A name that fails the check is stored as empty, which is normal when switching off without a
    // domain: "ENABLED=0", "SRS_DOMAIN=" and "EXCLUDE=" on three lines.
    if (!patterns::matches(patterns::domainNamePattern(), domain)) domain.clear();
    return std::string("ENABLED=") + (enabled ? "1" : "0") + "\nSRS_DOMAIN=" + domain +
           "\nEXCLUDE=" + joined(dedupeLower(localDomains)) + "\n";
}

Result<void> applySRS(bool enabled, const std::string& srsDomain,
                      const std::vector<std::string>& localDomains, const SRSPaths& paths) {
    std::lock_guard lock(srsLock);
    if (!enabled) {
        // Postfix is unwired before postsrsd stops, since lookups against a closed port would make
        // it defer mail. The results are dropped so that one failing step does not keep the later
        // ones from running.
        const postfix::Change unwire{
            .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true},
            .paths = paths.postfixConfig};
        (void)postfix::applyChange(
            unwire, writing([&] {
                (void)exec::runChecked(
                    {"postconf", "-e", "sender_canonical_maps=", "recipient_canonical_maps="},
                    {.capture = exec::Capture::stderrOnly});
                (void)setSRSRecipientAccess(false, paths);
                // Reports success even if a command above failed, so whatever could be unwired is
                // kept.
                return Result<void>{};
            }));
        (void)systemd::stop("postsrsd");
        return {};
    }
    // Checked before anything is touched, and only when switching on. ensureSRS needs it too, as
    // it passes on the stored domain, which may be empty.
    if (!patterns::matches(patterns::domainNamePattern(), srsDomain)) {
        return failf("invalid srs_domain \"{}\"", srsDomain);
    }
    // The defaults file stands for the installed package. Noninteractive mode keeps the
    // installation from waiting for answers to package questions.
    if (!fs::fileExists(paths.postsrsdDefaults)) {
        const auto installed =
            exec::runChecked({"apt-get", "install", "-y", "postsrsd"},
                             {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                              .capture = exec::Capture::combined});
        if (!installed.ok()) {
            return failf("install postsrsd: {}: {}", installed.failure->text(), installed.said());
        }
    }
    if (auto set = setPostsrsdOption(paths.postsrsdDefaults, "SRS_DOMAIN", srsDomain); !set) {
        return set;
    }
    // postsrsd leaves senders at these domains as they are. An empty list is written as
    // "SRS_EXCLUDE_DOMAINS=", which clears earlier exclusions.
    if (auto set = setPostsrsdOption(paths.postsrsdDefaults, "SRS_EXCLUDE_DOMAINS",
                                     joined(dedupeLower(localDomains)));
        !set) {
        return set;
    }
    // Comes after both options, since the daemon reads them at start, and before the wiring, so
    // Postfix is not sent to a service that failed to start. The edited defaults stay on failure.
    if (auto restarted = systemd::restart("postsrsd"); !restarted.ok()) {
        return wrapf(restarted.error(), "restart postsrsd: {}");
    }
    if (auto wired = wirePostfix(srsDomain, paths); !wired) return wired;
    logInfo("SRS configured", {{"srs_domain", srsDomain}, {"excluded", localDomains.size()}});
    return {};
}

void persistSRSState(bool enabled, const std::string& srsDomain,
                     const std::vector<std::string>& localDomains, const SRSPaths& paths) {
    (void)fs::makeDirs(std::filesystem::path(paths.stateFile).parent_path().string(), 0755);
    // A failed write leaves the running setup as it is, but the next start-up then follows the old
    // file. A directory that could not be made shows up here as well.
    if (auto written = fs::writeFile(
            paths.stateFile, srsStateText(enabled, srsDomain, localDomains), {.mode = 0600});
        !written) {
        logWarn("failed to write srs state", {{"error", written.error()}});
    }
}

Result<void> configureSRS(bool enabled, const std::string& srsDomain,
                          const std::vector<std::string>& localDomains, const SRSPaths& paths) {
    // A failed switch returns before the state is stored, so ensureSRS does not repeat it at
    // start-up.
    if (auto applied = applySRS(enabled, srsDomain, localDomains, paths); !applied) return applied;
    persistSRSState(enabled, srsDomain, localDomains, paths);
    return {};
}

void ensureSRS(const SRSPaths& paths) {
    auto state = fs::readFile(paths.stateFile);
    // No readable state means there is nothing to re-apply, so this ends without a log line.
    if (!state) return;
    std::string enabled, domain, exclude;
    for (std::string_view line : text::splitOn(*state, '\n')) {
        line = text::trimSpace(line);
        // Splits at the first "=", skips lines without one and ignores unknown keys; if a key is
        // repeated, its last line wins.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (key == "ENABLED") enabled = value;
        if (key == "SRS_DOMAIN") domain = value;
        if (key == "EXCLUDE") exclude = value;
    }
    if (enabled != "1") return;
    std::vector<std::string> locals;
    // Splitting an empty text could give one empty domain, which would be counted in the
    // "excluded" number applySRS logs.
    if (!exclude.empty()) {
        for (std::string_view d : text::splitOn(exclude, ',')) locals.emplace_back(d);
    }
    // Calls applySRS rather than configureSRS, so the state file is only read here and a failure
    // leaves the stored choice for the next start.
    if (auto applied = applySRS(true, domain, locals, paths); !applied) {
        logWarn("ensureSRS: re-apply failed", {{"error", applied.error()}});
    }
}

}  // namespace tamrel::mailsvc::srs
