/*
 * Builds a child's environment by copying the process's own entries, leaving out unwanted names,
 * and appending the caller's. Both public builders share one filter and differ only in the names
 * they drop.
 */
#include "core/exec/customer_env.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "core/config/config.hpp"

extern char** environ;

namespace tamrel::exec {

namespace {

std::vector<std::string> environmentWithout(std::span<const std::string_view> dropped,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view name = environmentName(*e);
        // Names are compared whole, so an extra "PATH=/bin" replaces PATH but leaves PATH_INFO
        // alone.
        bool drop = std::ranges::find(dropped, name) != dropped.end() ||
                    std::ranges::any_of(
                        extra, [&](const std::string& x) { return environmentName(x) == name; });
        if (!drop) env.emplace_back(*e);
    }
    // The extras are not checked against the dropped names, so a configuration variable passed
    // here still reaches the child.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

std::vector<std::string> customerEnvironment(const std::vector<std::string>& extra) {
    return environmentWithout(configVariableNames(), extra);
}

std::vector<std::string> agentEnvironment(const std::vector<std::string>& extra) {
    return environmentWithout({}, extra);
}

std::string_view environmentName(std::string_view entry) {
    // An entry without "=" is all name, since find then returns npos.
    return entry.substr(0, entry.find('='));
}

}  // namespace tamrel::exec
