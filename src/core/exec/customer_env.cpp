#include "core/exec/customer_env.hpp"

#include <algorithm>
#include <string_view>

#include "core/config/config.hpp"

extern char** environ;

namespace tamrel::exec {

namespace {

std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

std::vector<std::string> customerEnvironment(const std::vector<std::string>& extra) {
    auto configNames = configVariableNames();
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view name = nameOf(*e);
        bool dropped =
            std::ranges::find(configNames, name) != configNames.end() ||
            std::ranges::any_of(extra, [&](const std::string& x) { return nameOf(x) == name; });
        if (!dropped) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace tamrel::exec
