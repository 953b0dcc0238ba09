#pragma once

#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::runtimes {

// Where a customer's Composer project stands: its files in the project (the home's
// public_html), and whether Composer is on the agent's PATH.
struct ComposerProjectState {
    bool composerJson = false;
    bool composerLock = false;
    bool vendorInstalled = false;
    bool composerAvailable = false;
    std::string documentRoot;

    static constexpr auto fields() {
        using S = ComposerProjectState;
        return std::tuple{field("composer_json", &S::composerJson),
                          field("composer_lock", &S::composerLock),
                          field("vendor_installed", &S::vendorInstalled),
                          field("composer_available", &S::composerAvailable),
                          field("document_root", &S::documentRoot).path()};
    }
};

// Looks only; `home` may belong to a name without an account.
ComposerProjectState composerProjectState(const std::string& home,
                                          const std::string& composer = "composer");

// A Composer command for a checked, managed customer: its account and home, the command and its
// options ("install --no-dev …"), and the program looked up on the agent's PATH.
struct ComposerRunRequest {
    std::string user;
    std::string home;
    std::vector<std::string> args;
    std::string composer = "composer";
};

// Runs Composer with `args` and "-d <project>" as the customer in its project, with
// COMPOSER_HOME=<home>/.composer, for at most 15 minutes or until `stop`, since it runs the
// project's own scripts. Gives the trimmed output (both streams). Refusals: 400 "no
// composer.json", 503 "composer not found", and 500 with the failure's text and {"output"} when
// Composer fails, which is logged.
Outcome<std::string> runComposer(const ComposerRunRequest& request, std::stop_token stop = {});

}  // namespace tamrel::runtimes
