#pragma once

#include <stop_token>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::runtimes {

// The body of the runtime install and uninstall routes: "nodejs" with a major version, or
// "python" with a distribution version.
struct RuntimeVersionRequest {
    std::string type;
    std::string version;
    static constexpr auto fields() {
        return std::tuple{field("type", &RuntimeVersionRequest::type),
                          field("version", &RuntimeVersionRequest::version)};
    }
};

// The answer of a change: the version it was about.
struct RuntimeVersionChanged {
    std::string version;
    static constexpr auto fields() {
        return std::tuple{field("version", &RuntimeVersionChanged::version)};
    }
};

// The answer data of a failed package step: the last line the package tool printed.
struct PackageStepOutput {
    std::string output;
    static constexpr auto fields() {
        return std::tuple{field("output", &PackageStepOutput::output)};
    }
};

// Installs a checked runtime version: a Node major from `nodeReleaseUrl` (installNodeBinary), or
// the packages of a Python version, within six minutes. Refusals (500): the Node failure with
// "Node-Installation fehlgeschlagen"; the package tool's failure with "Python-Installation
// fehlgeschlagen" and its last line as data.
Outcome<RuntimeVersionChanged> installRuntimeVersion(const RuntimeVersionRequest& req,
                                                     const std::string& nodeReleaseUrl,
                                                     std::stop_token stop);

// Removes a checked runtime version: a Node major's tree, or the packages of a Python version
// within three minutes, but only when apt would remove nothing else beside them. Refusals (500):
// the Node failure with "Node-Version konnte nicht entfernt werden"; a failed simulation or
// removal, or other packages the removal would take, with "Python-Version konnte nicht entfernt
// werden (evtl. System-Abhängigkeit)" and the tool's last line (or the other packages) as data.
Outcome<RuntimeVersionChanged> uninstallRuntimeVersion(const RuntimeVersionRequest& req,
                                                       std::stop_token stop);

}  // namespace tamrel::runtimes
