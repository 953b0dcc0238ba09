#pragma once

// What the application, runtime and Composer tests share: customers made as site creation makes
// them, the agent on a plain system search path (this machine puts a python3 of its own ahead of
// Debian's), and the records of the sandbox's fakes.

#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "support/agent_process.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline constexpr const char* plainPath = "/run/sandbox/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Customers of the agent (home in /var/www/customers) and system accounts that are not.
inline void makeCustomers(const std::vector<std::string>& names) {
    std::string script = "mkdir -p /var/www/customers";
    for (const std::string& name : names) {
        script += fmt::format(
            " && useradd -r -s /bin/false -m -d /var/www/customers/{0} {0}"
            " && install -d -o {0} -g {0} -m 0750 /var/www/customers/{0}/public_html",
            name);
    }
    shell(script);
}

inline AgentOptions plainAgent() {
    AgentOptions options;
    options.env["PATH"] = plainPath;
    // A secret of the agent's configuration that nothing run as a customer may see.
    options.env["MARIADB_ROOT_PASS"] = "maria-secret-4711";
    return options;
}

// The arguments of the calls a fake recorded in /run/sandbox/<tool>.log ("SECONDS.NANOS<TAB>
// ARGS" lines) since `before` calls.
inline std::vector<std::string> fakeCalls(const std::string& tool, size_t before = 0) {
    std::vector<std::string> lines;
    std::string log = fs::readFile("/run/sandbox/" + tool + ".log").value_or("");
    for (size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = log.substr(start, nl - start);
        lines.push_back(line.substr(line.find('\t') + 1));
    }
    if (before >= lines.size()) return {};
    return {lines.begin() + static_cast<long>(before), lines.end()};
}

}  // namespace tamrel::test
