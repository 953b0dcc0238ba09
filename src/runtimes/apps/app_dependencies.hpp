#pragma once

#include <stop_token>
#include <string>

#include "core/routes/refusal.hpp"

namespace tamrel::runtimes {

// An install of an application's dependencies for a managed customer: its account and home, the
// runtime ("nodejs" or "python"), the document root (checked to lie in the home with no link
// below it) and the runtime version the panel names, if any.
struct AppDependencyInstall {
    std::string user;
    std::string home;
    std::string runtime;
    std::string documentRoot;
    std::string runtimeVersion;
};

// Runs as the customer in the document root, each command for at most 300 seconds or until
// `stop`. Node.js: npm install (the managed runtime's node and npm when the version has one),
// then npm run build when package.json has a build script, the two outputs joined by a
// separator line. Python: a venv in "<document root>/.venv" made with python<version> (python3
// when the version is no Python version), then its pip installs requirements.txt. Gives the
// output (both streams). Refusals, each logged, all 500: the venv not made (what Python said, or
// the failure), or the install failed (the failure, with {"output"}).
Outcome<std::string> installAppDependencies(const AppDependencyInstall& request,
                                            std::stop_token stop = {});

}  // namespace tamrel::runtimes
