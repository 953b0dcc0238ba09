/*
 * Copies and moves a customer's trees by first checking both ends against the home and then acting
 * on them. The check opens the paths and keeps only the verdict, and an end that merely does not
 * exist passes it. A copy then goes straight to the external program, while a move tries a rename
 * first and starts the program only if that fails. Both share one runner, which turns a failed
 * start and a failed exit into refusals.
 */
#include "sitetools/files/tree_transfer.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/exec/customer_run.hpp"
#include "core/text/trim_space.hpp"
#include "sitetools/files/confined_entry.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view outsideAllowed = "path outside allowed directory";

// A copy or move of a whole tree holds a worker of the shared pool; past this it is ended.
constexpr auto transferTimeout = std::chrono::minutes(10);

// True only for an open that failed because the path leaves the home. A missing entry or another
// error gives false, so that the later step can report it in its own words.
template <class T>
bool refusedAsOutside(const Result<T>& opened) {
    return !opened && leavesHome(opened.error());
}

// Whether both ends stay in the home as far as they exist; `sourceItself`: the source is acted
// on as itself (a move), so only its directory is opened.
bool confined(const CustomerPath& from, const CustomerPath& to, bool sourceItself) {
    bool sourceOut =
        sourceItself ? refusedAsOutside(holdParent(from)) : refusedAsOutside(holdEntry(from));
    // An empty relative path is the home itself, which has no parent below the home, so the entry
    // is opened instead. For other targets the parent is enough, because the target may not exist
    // yet.
    bool targetOut =
        to.relative.empty() ? refusedAsOutside(holdEntry(to)) : refusedAsOutside(holdParent(to));
    return !sourceOut && !targetOut;
}

Outcome<> runForCustomer(const CustomerPath& from, const std::vector<std::string>& argv,
                         std::string_view what, std::stop_token stop) {
    // User and working directory come from the source alone, so both paths must belong to the same
    // customer.
    auto run = exec::runAsCustomer({.user = from.account.name, .workDir = from.home}, argv,
                                   {.capture = exec::Capture::combined,
                                    .deadline = std::chrono::steady_clock::now() + transferTimeout,
                                    .stop = stop});
    if (!run)
        return tamrel::refuse(500, fmt::format("{} failed: {}", what, run.error().text()), "");
    if (!run->ok()) {
        return tamrel::refuse(500,
                              fmt::format("{} failed: {}: {}", what, run->failure().text(),
                                          text::trimSpace(run->out)),
                              "");
    }
    return {};
}

}  // namespace

Outcome<> copyCustomerTree(const CustomerPath& from, const CustomerPath& to, std::stop_token stop) {
    if (!confined(from, to, false)) return tamrel::refuse(403, std::string(outsideAllowed), "");
    return runForCustomer(from, {"cp", "-a", from.absolute, to.absolute}, "copy", stop);
}

Outcome<> moveCustomerTree(const CustomerPath& from, const CustomerPath& to, std::stop_token stop) {
    if (!confined(from, to, true)) return tamrel::refuse(403, std::string(outsideAllowed), "");
    // The parents are opened anew because confined() does not hand out its handles. The rename
    // then uses handle and last name, without resolving the full paths again.
    auto fromParent = holdParent(from);
    auto toParent = holdParent(to);
    if (fromParent && toParent &&
        ::renameat(fromParent->fd.get(), fromParent->name.c_str(), toParent->fd.get(),
                   toParent->name.c_str()) == 0) {
        return {};
    }
    return runForCustomer(from, {"mv", from.absolute, to.absolute}, "move", stop);
}

}  // namespace tamrel::sitetools
