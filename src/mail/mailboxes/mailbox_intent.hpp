#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/txn/intent_journal.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

// A mailbox creation or deletion killed part-way (between its first change and its checks)
// leaves its intent record. At the next start, or before the next change of the same address, a
// creation is rolled back (its map line, the user line it added and a home it made go, and the
// map is rebuilt) and a deletion is finished (both lines and the home go, the map is rebuilt), so
// no address is left with a line in one file and not the other, or with a stale map.

// Records, keyed by the address in lower case.
inline constexpr const char* mailboxCreationIntent = "mailbox-create";
inline constexpr const char* mailboxDeletionIntent = "mailbox-delete";

// Written before a creation's first change: the mailbox, how many user lines the address has
// already (a line the storage role wrote stays), and whether its home exists. The caller holds
// mailFileLock. Failure: "record intent <path>: <why>".
Result<IntentRecord> beginMailboxCreation(const MailboxKey& key,
                                          const std::string& dir = intentsDir());

// Written before a deletion's first change. Failure as above.
Result<IntentRecord> beginMailboxDeletion(const MailboxKey& key,
                                          const std::string& dir = intentsDir());

// Rolls back or finishes the change of `address` a killed request left, if any. The caller
// holds mailFileLock. A record whose steps fail stays for the next attempt.
void settleUnfinishedMailboxChange(const std::string& address,
                                   const std::string& dir = intentsDir());

// Start-up: the same for every record left, under mailFileLock.
void settleUnfinishedMailboxChanges(const std::string& dir = intentsDir());

}  // namespace tamrel::mail
