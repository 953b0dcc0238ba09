/*
 * Adds a client restriction to the submission and smtps blocks of Postfix's master.cf where it is
 * lacking. A pure text function does the editing and reports which headers it patched; the
 * start-up function reads the file, calls it and writes the result within postfix::applyChange. An
 * empty list of patched headers means no write and no reload, so later starts leave a patched file
 * alone.
 */
#include "mail/submission_overrides.hpp"

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "mail/storage_paths.hpp"

namespace tamrel::mail {

namespace {

// Begins with a line feed and has none at the end, because it is inserted just before the line
// feed that closes the last option.
constexpr std::string_view clientRestrictions =
    "\n  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject";

}  // namespace

SubmissionOverrides withSubmissionOverrides(std::string_view masterCf) {
    SubmissionOverrides result{.text = std::string(masterCf)};
    std::string& text = result.text;
    for (std::string_view header : {"submission inet", "smtps     inet"}) {
        size_t start = text.find(header);
        if (start == std::string::npos) continue;
        // The block runs to the empty line that ends it, with the line feed that ends its last
        // line, or to the end of the text.
        size_t end = text.find("\n\n", start);
        end = end == std::string::npos ? text.size() : end + 1;
        // A view into text, so it must not be used once the insert below has changed the string.
        // The next header is searched afresh for the same reason.
        std::string_view block = std::string_view(text).substr(start, end - start);
        if (block.find("smtpd_client_restrictions") != std::string_view::npos) continue;
        // Take "submission inet n", the line "  -o a=b" and an empty line, starting at 0. The
        // double line feed is at 26, so end is 27; lastOption is 17, lineEnd is 26, and the
        // restriction goes in at 26.
        size_t lastOption = block.rfind("\n  -o ");
        if (lastOption == std::string_view::npos) continue;
        size_t lineEnd = block.find('\n', lastOption + 1);
        if (lineEnd == std::string_view::npos) continue;
        text.insert(start + lineEnd, clientRestrictions);
        // The header views a string literal, not text, so it stays valid when the result is moved
        // or changed.
        result.patched.push_back(header);
    }
    return result;
}

void ensurePostfixSubmissionOverrides() {
    // A file that passed the check stays in place even when the reload fails.
    const postfix::Change plan{.takeUp = {.by = TakeUp::reload, .keepOnFailure = true}};
    auto applied = postfix::applyChange(plan, []() -> Result<ChangeMade> {
        auto old = fs::readFile(postfixMasterCf);
        if (!old) return ChangeMade::nothing;
        SubmissionOverrides patched = withSubmissionOverrides(*old);
        if (patched.patched.empty()) return ChangeMade::nothing;
        for (std::string_view service : patched.patched) {
            logInfo("ensurePostfixSubmissionOverrides: patched master.cf", {{"service", service}});
        }
        const fs::WriteOptions options{.mode = 0644, .keepExisting = true};
        if (auto written = fs::writeFile(postfixMasterCf, patched.text, options); !written) {
            logError("ensurePostfixSubmissionOverrides: write failed",
                     {{"error", written.error()}});
            return std::unexpected(written.error());
        }
        return ChangeMade::written;
    });
    if (!applied) {
        // A failed write has already been logged inside the callback, so only the check step gets
        // its line here.
        if (applied.error().step == ServiceRefusal::Step::check) {
            logError("ensurePostfixSubmissionOverrides: postfix check failed — rolling back",
                     {{"error", applied.error().error}});
        }
        return;
    }
    if (applied->made == ChangeMade::nothing) return;
    if (const auto& reload = applied->failedTakeUp) {
        logWarn("ensurePostfixSubmissionOverrides: reload failed",
                {{"error", reload->failure->text()}, {"output", reload->said()}});
        return;
    }
    logInfo(
        "ensurePostfixSubmissionOverrides: submission/smtps now allow authenticated clients "
        "from any IP");
}

}  // namespace tamrel::mail
