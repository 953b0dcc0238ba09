/*
 * Sets the user name format in Dovecot's LMTP snippet. One function edits the text alone, the next
 * applies it to the file and tells whether it wrote, and the last runs that as a Dovecot change,
 * so that an unchanged file causes no reload.
 */
#include "mail/lmtp_username_format.hpp"

#include <re2/re2.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/txn/service_change.hpp"
#include "mail/storage_paths.hpp"

namespace tamrel::mail {

std::optional<std::string> withLowerUsernameFormat(std::string_view text) {
    // A commented line does not match, since only white space may stand before the name.
    static const patterns::FixedPattern setting(
        R"((?m)^(\s*)auth_username_format\s*=\s*%\{[^}]*\})");
    std::string out(text);
    // Settings that already read so count as replacements too, hence the second comparison.
    if (RE2::GlobalReplace(&out, setting, R"(\1auth_username_format = %{user | lower})") == 0 ||
        out == text) {
        return std::nullopt;
    }
    return out;
}

bool writeLMTPUsernameFormat() {
    auto text = fs::readFile(dovecotLmtpConf);
    if (!text) return false;
    auto edited = withLowerUsernameFormat(*text);
    if (!edited) return false;
    if (auto written = fs::writeFile(dovecotLmtpConf, *edited, {.mode = 0644}); !written) {
        logWarn("ensureLMTPUsernameFormat: write failed", {{"error", written.error()}});
        return false;
    }
    return true;
}

void logLMTPUsernameFormatSet() {
    logInfo("ensureLMTPUsernameFormat: set auth_username_format = %{user | lower}");
}

void ensureLMTPUsernameFormat() {
    // A failed reload does not undo the edit.
    const dovecot::Change plan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true}};
    auto applied = dovecot::applyChange(plan, []() -> Result<ChangeMade> {
        return writeLMTPUsernameFormat() ? ChangeMade::written : ChangeMade::nothing;
    });
    if (applied && applied->made == ChangeMade::written) logLMTPUsernameFormatSet();
}

}  // namespace tamrel::mail
