#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel {

// The on-disk record of an operation that changes several things on the host, so that a crash
// part-way can be rolled back. Before each change the operation notes the step that undoes it
// (a JSON object its subsystem knows how to run); the record is rewritten aside and renamed, so
// it is always whole. A finished operation removes its record; a record still there at the next
// start (or when the same operation comes again) belongs to an operation that died, and its
// undo steps are run from the last to the first.
//
// Records live in a directory of their own (intentsDir(), a test gives one of its own) as
// "<kind>-<SHA-256 of key, hex>.json" holding {"kind", "key", "intent", "undo": [steps…]}.
// `kind` must be file-name safe; `key` is any text. Records that earlier builds named
// "<kind>-<key>.json" are still found, by kind and by key, and rolled back.
class IntentRecord {
  public:
    // Writes the record before the operation's first change. Failure: "record intent <path>:
    // <why>".
    static Result<IntentRecord> begin(std::string kind, std::string key, Json intent,
                                      const std::string& dir = intentsDir());

    // Adds an undo step, durably, before the change it undoes is made.
    Result<void> note(Json undoStep);

    // The operation is over (done, or rolled back): the record goes.
    void finish();

    const std::string& path() const { return path_; }

  private:
    IntentRecord(std::string path, Json record)
        : path_(std::move(path)), record_(std::move(record)) {}
    Result<void> save() const;

    std::string path_;
    Json record_;
};

// The records of `kind` left by operations that did not finish, each with its "path" added.
std::vector<Json> unfinishedIntents(const std::string& kind, const std::string& dir = intentsDir());

// The record of `kind` and `key` left by an operation that did not finish, if there is one.
std::optional<Json> unfinishedIntent(const std::string& kind, const std::string& key,
                                     const std::string& dir = intentsDir());

// Removes a record found by unfinishedIntents once it has been rolled back.
void dropIntent(const Json& record);

// The stored text of a record and back. Strings that are not UTF-8 (earlier contents of a file,
// paths) are stored as {"$bytes": "<base64>"} and read back byte for byte; records stored
// before, which hold none, read as they are. Nothing when the text is no record.
std::string intentRecordText(const Json& record);
std::optional<Json> parseIntentRecord(std::string_view text);

}  // namespace tamrel
