/*
 * Runs restic's snapshot listing for a repository and turns its JSON into records.
 * listResticSnapshots separates a missing repository, which gives an empty list, from other
 * failures, and passes the output of a successful run to parseSnapshots. One unreadable element
 * fails the whole listing, so callers never get a partial one.
 */
#include "backup/snapshots.hpp"

#include "core/exec/checked_run.hpp"
#include "core/json/bind.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

Result<std::vector<ResticSnapshot>> parseSnapshots(std::string_view listing) {
    listing = text::trimSpace(listing);
    if (listing.empty()) return std::vector<ResticSnapshot>{};
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // tests.
    Json parsed = Json::parse(listing, nullptr, false);
    if (parsed.is_discarded()) return fail("parse snapshots: not JSON");
    if (!parsed.is_array()) return fail("parse snapshots: not a list");
    std::vector<ResticSnapshot> snapshots;
    for (const Json& item : parsed) {
        // A null element becomes a record with empty fields, so [null, {...}] still gives two
        // records.
        if (item.is_null()) {
            snapshots.emplace_back();
            continue;
        }
        if (!item.is_object()) return fail("parse snapshots: a snapshot is not an object");
        auto snapshot = bindJsonValue<ResticSnapshot>(item);
        if (!snapshot) return wrap("parse snapshots", snapshot.error());
        snapshots.push_back(std::move(*snapshot));
    }
    return snapshots;
}

Result<std::vector<ResticSnapshot>> listResticSnapshots(std::stop_token stop,
                                                        const ResticEnv& env) {
    auto listing = exec::runChecked({"restic", "snapshots", "--json", "--no-lock"},
                                    {.env = env, .stop = stop});
    if (!listing.ok()) {
        // A missing repository is recognised only by restic's wording; if these phrases change, it
        // becomes an ordinary failure.
        std::string_view said = listing.said();
        // No repository at the address yet: nothing to list.
        if (said.find("unable to open") != std::string_view::npos ||
            said.find("Is there a repository") != std::string_view::npos) {
            return std::vector<ResticSnapshot>{};
        }
        return fail("restic snapshots: " + std::string(said));
    }
    return parseSnapshots(listing.result.out);
}

}  // namespace tamrel::backup
