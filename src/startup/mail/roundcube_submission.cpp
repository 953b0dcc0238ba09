/*
 * Edits Roundcube's settings as text, in memory, and writes them back only if something changed
 * and PHP accepts the syntax. The two edits are independent, so a file that already has one gets
 * just the other.
 */
#include "startup/mail/roundcube_submission.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::startup {

namespace {

// Matched literally, quotes and spacing included: "$config['smtp_host'] = 'localhost:587';" is
// changed, while another host, port or spacing is left alone.
constexpr std::string_view plainSubmission = "'smtp_host'] = 'localhost:587'";
constexpr std::string_view tlsSubmission = "'smtp_host'] = 'tls://localhost:587'";
// With both checks off, a local certificate that does not name "localhost" does not stop the
// connection.
constexpr std::string_view connOptionsLine =
    "$config['smtp_conn_options'] = ['ssl' => ['verify_peer' => false, 'verify_peer_name' => "
    "false]];";

}  // namespace

void ensureRoundcubeSMTPConfig() {
    auto read = fs::readFile(mailsvc::roundcubeConfig());
    if (!read) return;
    std::string text = std::move(*read);
    const std::string before = text;
    // Only the first plain setting is replaced, and none once the TLS form appears anywhere in the
    // file.
    if (text.find(tlsSubmission) == std::string::npos) {
        if (size_t at = text.find(plainSubmission); at != std::string::npos) {
            text.replace(at, plainSubmission.size(), tlsSubmission);
        }
    }
    // Any mention of the option counts as present, so a value set by hand is not overridden.
    if (text.find("smtp_conn_options") == std::string::npos) {
        // The leading newline keeps the option on its own line when the file does not end with
        // one.
        text += "\n";
        text += connOptionsLine;
        text += "\n";
    }
    if (text == before) return;
    // The new text is linted beside the settings before it replaces them.
    const std::string candidate = std::string(mailsvc::roundcubeConfig()) + ".tamrel-new";
    if (auto written = fs::writeFile(candidate, text, {.mode = 0640}); !written) {
        logWarn("ensureRoundcubeSMTPConfig: temp write failed", {{"error", written.error()}});
        return;
    }
    // The candidate is removed whatever the lint says, so no second copy of the settings stays
    // behind.
    auto lint = exec::runChecked({"php", "-l", candidate}, {.capture = exec::Capture::combined});
    (void)::unlink(candidate.c_str());
    if (!lint.ok()) {
        logWarn("ensureRoundcubeSMTPConfig: php lint failed — keeping old config",
                {{"output", lint.said()}, {"error", *lint.failure}});
        return;
    }
    if (auto written =
            fs::writeFile(mailsvc::roundcubeConfig(), text, {.mode = 0640, .keepExisting = true});
        !written) {
        logWarn("ensureRoundcubeSMTPConfig: write failed", {{"error", written.error()}});
        return;
    }
    logInfo("ensureRoundcubeSMTPConfig: Roundcube submission config fixed (tls://localhost:587)");
}

}  // namespace tamrel::startup
