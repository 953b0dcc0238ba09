#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// A step that judges or follows a change of the mail files. A failure is logged under `failed`
// with its error (and the extra attribute `about`, when named) before the files go back, and the
// change answers 500 with the failure's text and `message`.
struct MapStep {
    std::function<Result<void>()> run;
    std::string failed;
    std::string_view message;
    std::pair<std::string_view, std::string> about{};
};

// The mailbox map rebuilt, Postfix's check and Dovecot's check after `change` ("mailbox
// create", "forwarder update", …), each under its service's lock, so a transaction's passing
// state never fails a mail change.
MapStep mailboxMapRebuilt(std::string_view change);
MapStep aliasMapRebuilt(std::string_view change);
MapStep postfixAccepts(std::string_view change);
MapStep dovecotAccepts(std::string_view change);

// One change of the mail files: the mailbox map, the Dovecot user file and the alias map.
struct MapChange {
    // Writes the files; a failed write logs itself and gives its answer.
    std::function<std::optional<MailboxAnswer>()> write;
    // Judge the written files in turn; the first failure refuses the change.
    std::vector<MapStep> checks;
    // Run in turn once every check passed (writes that go with the change, kept apart from the
    // three files); the first failure refuses the change.
    std::vector<MapStep> followUps;
    // Run once the three files are back after a refusal, with whether the writes had all been
    // done (a check or a follow-up refused): tables to rebuild, a home to remove.
    std::function<void(bool written)> afterPutBack;
};

// Runs `change` on the course of every configuration change, under mailFileLock, which the
// caller holds: the three files are captured, written, judged and followed up; any refusal puts
// them back byte for byte with their modes (a file that was not there is removed again) and
// runs afterPutBack. Returns the refusal's answer, or nothing when the change holds.
std::optional<MailboxAnswer> applyMapChange(const MapChange& change);

}  // namespace tamrel::mail
