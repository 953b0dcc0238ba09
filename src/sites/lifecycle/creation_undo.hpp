#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/json/json.hpp"
#include "core/txn/intent_journal.hpp"
#include "core/txn/prior_file.hpp"
#include "core/txn/undo_list.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/vhosts/stale_vhosts.hpp"

namespace tamrel::sites {

// The undo steps of a site creation, each a JSON record that names what to reverse, so that the
// same steps serve the rollback of a failed request and the rollback, at the next start or at the
// next attempt, of a creation that died part-way (its intent record keeps them).
namespace creation_undo {

Json deleteUser(const std::string& user);
Json removeTree(const std::string& path, const char* failure);
Json restoreFile(const PriorFile& prior, const char* failure);
Json restoreMovedVhosts(const std::vector<MovedVhost>& moved);
Json apacheVhost(const std::string& domain, bool wasEnabled, const PriorFile& prior);

// Reverses the one change `step` stands for (the runtime's own steps through
// undoCustomerRuntimeStep, with `runtime`); failures are logged, never raised.
void run(const Config& cfg, const Json& step, const runtimes::CustomerRuntimePaths& runtime = {});

}  // namespace creation_undo

// The undo steps of one creation: each is noted in the creation's intent record before its
// change is made, then kept for the rollback of this request.
class CreationUndo {
  public:
    CreationUndo(const Config& cfg, std::optional<IntentRecord> record,
                 runtimes::CustomerRuntimePaths runtime = {})
        : cfg_(cfg), runtime_(std::move(runtime)), record_(std::move(record)) {}

    // Notes `step`; the change it undoes may be made once this succeeds. Returns a handle for
    // drop(). Failure: the intent record could not be written.
    Result<size_t> add(Json step);
    // The change was undone already: its step is not run again by this request.
    void drop(size_t handle) { list_.drop(handle); }
    // Runs the steps, last first, and removes the intent record.
    void rollback();
    // The creation is complete: the intent record goes, nothing is undone.
    void commit();

  private:
    const Config& cfg_;
    runtimes::CustomerRuntimePaths runtime_;
    UndoList list_;
    std::optional<IntentRecord> record_;
};

// The kind of the intent records of site creations, keyed "<user>-<domain in lower case>".
inline constexpr const char* siteCreationIntent = "site-create";
std::string siteCreationKey(const std::string& user, const std::string& domain);

// Rolls back a creation that died part-way, from its intent record, and removes the record.
void rollBackUnfinishedCreation(const Config& cfg, const Json& record,
                                const runtimes::CustomerRuntimePaths& runtime = {});

// Start-up: rolls back every creation that died part-way.
void rollBackUnfinishedCreations(const Config& cfg);

}  // namespace tamrel::sites
