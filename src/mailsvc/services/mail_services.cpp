/*
 * Turns the choice of IMAP, POP3, submission and smtps into Dovecot and Postfix configuration and
 * remembers it in a state file. An apply first handles Dovecot, installing the POP3 package if
 * needed and writing a drop-in, then rewrites a marked region of master.cf. The text builders and
 * parsers are separate from the steps that touch the system. One mutex covers an apply, and for
 * the panel's request also the storing of the choice. At start-up the stored choice is read back
 * and applied again.
 */
#include "mailsvc/services/mail_services.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"
#include "mail/storage_paths.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc {

namespace {

// One apply at a time: master.cf, the drop-in and the state file are never written by two.
std::mutex mailServicesLock;

// The markers are how a later apply finds its own lines again. If their text changes, regions
// already written under the old text are no longer found and stay in master.cf beside the new one.
constexpr std::string_view regionBegin = "# === tamrel-mail-services BEGIN (managed) ===";
constexpr std::string_view regionEnd = "# === tamrel-mail-services END ===";
constexpr std::string_view legacySubmissionHeader = "Submission — authenticated SMTP for customers";

// The option lines start with blanks because master.cf reads such a line as a continuation of the
// service above it. The client restrictions let mynetworks through, but the recipient restrictions
// still demand a login, so a local client without one cannot name a recipient. ORIGINATING tells
// milters that the mail comes from the server's own users.
constexpr std::string_view submissionService =
    "submission inet n       -       y       -       -       smtpd\n"
    "  -o syslog_name=postfix/submission\n"
    "  -o smtpd_tls_security_level=encrypt\n"
    "  -o smtpd_sasl_auth_enable=yes\n"
    "  -o smtpd_reject_unlisted_recipient=no\n"
    "  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject\n"
    "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject\n"
    "  -o milter_macro_daemon_name=ORIGINATING\n";

// Differs from the submission service in its TLS: wrapper mode starts TLS before the first SMTP
// line, so no STARTTLS is involved. The login rules are the same and should be changed in both.
constexpr std::string_view smtpsService =
    "smtps inet n       -       y       -       -       smtpd\n"
    "  -o syslog_name=postfix/smtps\n"
    "  -o smtpd_tls_wrappermode=yes\n"
    "  -o smtpd_sasl_auth_enable=yes\n"
    "  -o smtpd_reject_unlisted_recipient=no\n"
    "  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject\n"
    "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject\n"
    "  -o milter_macro_daemon_name=ORIGINATING\n";

constexpr fs::WriteOptions ownedFile{.mode = 0644};

// stat follows symbolic links, so a link to a directory counts; a missing path gives false.
bool isMailServicesDir(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The failure of an external command: the step, the command's error and what it printed.
Error execError(std::string_view what, const exec::CheckedRun& run) {
    return Error::wrapping(fmt::format("{}: {}: {}", what, run.failure->text(), run.result.out),
                           *run.failure);
}

Result<void> installPop3() {
    // Both output streams are captured because execError puts the output into the error text; the
    // noninteractive frontend keeps debconf from waiting for an answer nobody can give.
    exec::CheckedRun installed =
        exec::runChecked({"apt-get", "install", "-y", "dovecot-pop3d"},
                         {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                          .capture = exec::Capture::combined});
    if (!installed.ok()) return std::unexpected(execError("install dovecot-pop3d", installed));
    return {};
}

Result<void> applyDovecotProtocols(bool imap, bool pop3) {
    // The install comes before the drop-in text is built, so that the new package's protocol file
    // is there for installedDovecotProtocols to read. When it fails, the drop-in is left as it
    // was.
    if (pop3 && !host::isDpkgInstalled("dovecot-pop3d")) {
        if (auto installed = installPop3(); !installed) return installed;
    }
    const std::string text =
        protocolsDropInText(dovecot::detectVersion(), imap, pop3, installedDovecotProtocols());
    // Dovecot already runs with this drop-in: a reload would only cut its connections short.
    if (fs::readFile(protocolsDropIn).value_or("") == text) return {};
    const dovecot::Change plan{.takeUp = {.by = TakeUp::reloadElseRestart, .keepOnFailure = true}};
    return changeResult(dovecot::applyChange(
        plan, writing([&] { return fs::writeFile(protocolsDropIn, text, ownedFile); })));
}

Result<void> applyPostfixServices(bool submission, bool smtps) {
    const postfix::Change plan{.takeUp = {.by = TakeUp::reloadWhenActive, .keepOnFailure = true}};
    return changeResult(postfix::applyChange(plan, [&]() -> Result<ChangeMade> {
        // An unreadable master.cf counts as nothing to change, so the apply succeeds without the
        // Postfix services.
        auto old = fs::readFile(mail::postfixMasterCf);
        if (!old) return ChangeMade::nothing;
        // The old region is removed and a new one appended, so it always ends up last. With an
        // unchanged choice and the region already last, this gives back the same bytes and nothing
        // is written.
        std::string text = stripManagedPostfixRegion(*old);
        // Without a line feed here the BEGIN marker would be glued to the last service line
        // instead of starting a comment line.
        if (!text.ends_with('\n')) text += '\n';
        text += managedPostfixRegion(submission, smtps);
        if (text == *old) return ChangeMade::nothing;
        if (auto written = fs::writeFile(mail::postfixMasterCf, text, ownedFile); !written) {
            return std::unexpected(written.error());
        }
        return ChangeMade::written;
    }));
}

}  // namespace

// Works in two passes: the marked region is cut out by position, then the rest is filtered line by
// line for the older submission block, which has a header but no end marker.
std::string stripManagedPostfixRegion(std::string_view masterCf) {
    std::string rest(masterCf);
    if (size_t begin = rest.find(regionBegin); begin != std::string::npos) {
        if (size_t end = rest.find(regionEnd, begin); end != std::string::npos) {
            end += regionEnd.size();
            // Taking the line feed along keeps repeated applies from leaving one more empty line
            // each time.
            if (end < rest.size() && rest[end] == '\n') ++end;
            rest.erase(begin, end - begin);
        }
    }
    std::string out;
    bool skipping = false;
    bool first = true;
    for (std::string_view line : text::splitOn(rest, '\n')) {
        if (line.find(legacySubmissionHeader) != std::string_view::npos) {
            skipping = true;
            continue;
        }
        if (skipping) {
            // The block has no end marker, so its extent is judged by the lines: empty ones, the
            // service line and indented options belong to it. The first other line, such as "smtps
            // inet ...", ends the skipping and is kept.
            if (text::trimSpace(line).empty() || line.starts_with("submission") ||
                line.starts_with(' ') || line.starts_with('\t')) {
                continue;
            }
            skipping = false;
        }
        // Line feeds go between lines, not after them, so the text keeps its ending. A flag is
        // used rather than a test for empty output, which would lose an empty first line.
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

// With both services off the region still holds its two marker lines, and the services are gone
// from master.cf.
std::string managedPostfixRegion(bool submission, bool smtps) {
    std::string region = fmt::format("{}\n", regionBegin);
    if (submission) region += submissionService;
    if (smtps) region += smtpsService;
    region += fmt::format("{}\n", regionEnd);
    return region;
}

std::string protocolsDropInText(dovecot::Version version, bool imap, bool pop3,
                                const std::vector<std::string>& installedProtocols) {
    constexpr std::string_view header = "# Managed by tamrel Sitedesk — mail access protocols\n";
    auto yesNo = [](bool on) { return on ? "yes" : "no"; };
    // The 2.4 form sets imap and pop3 one by one, so the installed protocols are not needed and
    // others such as lmtp are not mentioned.
    if (dovecot::uses24Syntax(version)) {
        return fmt::format("{}protocols {{\n  imap = {}\n  pop3 = {}\n}}\n", header, yesNo(imap),
                           yesNo(pop3));
    }
    // The older setting replaces the whole list, so leaving out lmtp would switch it off.
    // Installed "imap lmtp pop3" with POP3 off gives "protocols = imap lmtp".
    std::vector<std::string> protocols;
    for (const std::string& protocol : installedProtocols) {
        if ((protocol == "imap" && !imap) || (protocol == "pop3" && !pop3)) continue;
        if (std::ranges::find(protocols, protocol) == protocols.end())
            protocols.push_back(protocol);
    }
    // A wanted protocol that no package file named is added at the end: installed "lmtp" with both
    // on gives "lmtp imap pop3".
    for (auto [name, on] : {std::pair{"imap", imap}, std::pair{"pop3", pop3}}) {
        if (on && std::ranges::find(protocols, name) == protocols.end()) protocols.push_back(name);
    }
    // An empty list is written as the word "none", which is how Dovecot is told to offer no
    // protocol.
    return fmt::format("{}protocols = {}\n", header,
                       protocols.empty() ? "none" : fmt::format("{}", fmt::join(protocols, " ")));
}

std::vector<std::string> installedDovecotProtocols() {
    std::vector<std::string> protocols;
    for (const std::string& path : fs::globPaths(dovecotProtocolFiles)) {
        // The words below are views into this text, so it must stay a named variable until they
        // have been copied into the result.
        const std::string text = fs::readFile(path).value_or("");
        for (std::string_view line : text::splitOn(text, '\n')) {
            std::vector<std::string_view> words = text::splitFields(line, " \t=");
            // The line "protocols = $protocols imap" splits into "protocols", "$protocols" and
            // "imap", so the names start at index 2. A commented line has "#" as or in its first
            // word and is passed over.
            if (words.size() < 2 || words[0] != "protocols" || words[1] != "$protocols") continue;
            for (size_t i = 2; i < words.size(); ++i) protocols.emplace_back(words[i]);
        }
    }
    return protocols;
}

mailServicesConfig parseMailServicesState(std::string_view text) {
    // Starting with everything on is what makes an absent key count as on: "IMAP=0" alone gives
    // IMAP off and the other three on.
    mailServicesConfig choice{.IMAP = true, .POP3 = true, .Submission = true, .SMTPS = true};
    for (std::string_view line : text::splitOn(text, '\n')) {
        line = text::trimSpace(line);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        // Only a value of exactly "1" is on, so "yes" or an empty value switches the service off.
        // Of a repeated key the last line counts.
        const bool on = line.substr(eq + 1) == "1";
        if (key == "IMAP") choice.IMAP = on;
        if (key == "POP3") choice.POP3 = on;
        if (key == "SUBMISSION") choice.Submission = on;
        if (key == "SMTPS") choice.SMTPS = on;
    }
    return choice;
}

std::string mailServicesStateText(const mailServicesConfig& choice) {
    auto bit = [](bool on) { return on ? '1' : '0'; };
    return fmt::format("IMAP={}\nPOP3={}\nSUBMISSION={}\nSMTPS={}\n", bit(choice.IMAP),
                       bit(choice.POP3), bit(choice.Submission), bit(choice.SMTPS));
}

namespace {

// The caller must hold mailServicesLock. The body is separate because that mutex is not recursive:
// applyAndPersistMailServices would block itself if it called applyMailServices.
Result<void> applyUnderServicesLock(bool imap, bool pop3, bool submission, bool smtps) {
    // Without a Dovecot directory the imap and pop3 choices change nothing, and no POP3 package is
    // installed.
    if (isMailServicesDir(dovecotDir)) {
        if (auto applied = applyDovecotProtocols(imap, pop3); !applied) return applied;
    }
    if (auto applied = applyPostfixServices(submission, smtps); !applied) return applied;
    logInfo("mail services applied",
            {{"imap", imap}, {"pop3", pop3}, {"submission", submission}, {"smtps", smtps}});
    return {};
}

}  // namespace

Result<void> applyMailServices(bool imap, bool pop3, bool submission, bool smtps) {
    std::lock_guard lock(mailServicesLock);
    return applyUnderServicesLock(imap, pop3, submission, smtps);
}

Result<void> applyAndPersistMailServices(const mailServicesConfig& choice) {
    std::lock_guard lock(mailServicesLock);
    if (auto applied =
            applyUnderServicesLock(choice.IMAP, choice.POP3, choice.Submission, choice.SMTPS);
        !applied) {
        return applied;
    }
    // Stored only after success, so a failed apply leaves the earlier choice for the next
    // start-up.
    persistMailServicesState(choice.IMAP, choice.POP3, choice.Submission, choice.SMTPS);
    return {};
}

// Takes no lock itself. The flags fill mailServicesConfig by position, so their order must match
// its fields.
void persistMailServicesState(bool imap, bool pop3, bool submission, bool smtps) {
    (void)fs::makeDirs(tamrelConfigDir, 0755);
    (void)fs::writeFile(mailServicesState, mailServicesStateText({imap, pop3, submission, smtps}),
                        ownedFile);
}

void ensureMailServices() {
    const mailServicesConfig choice =
        parseMailServicesState(fs::readFile(mailServicesState).value_or(""));
    // Applies without storing, so a server that has no state file still has none afterwards.
    if (auto applied = applyMailServices(choice.IMAP, choice.POP3, choice.Submission, choice.SMTPS);
        !applied) {
        logWarn("ensureMailServices: apply failed", {{"error", applied.error()}});
    }
}

}  // namespace tamrel::mailsvc
