#include "joomla/maintenance/joomla_cli_command.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/text/split.hpp"
#include "joomla/site/joomla_cli.hpp"

namespace tamrel::joomla {

namespace {

// Commands of the Joomla command line the panel may not run: they export the database or
// change the site's settings behind the panel's back.
constexpr std::string_view joomlaRefusedCommands[] = {"database:export", "config:set", "site:down",
                                                      "site:up"};

}  // namespace

Outcome<JoomlaCLIRun> runJoomlaCommand(const JoomlaSite& site, const std::string& command) {
    std::string lower = command;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view refused : joomlaRefusedCommands) {
        if (lower.find(refused) != std::string::npos) {
            return refuse(403, "blocked command: " + std::string(refused),
                          "Dieser Befehl ist nicht erlaubt");
        }
    }
    // Words split at white space and handed over one by one: no shell ever reads the command.
    std::vector<std::string> args;
    for (std::string_view word : text::splitFields(command, " \t\n\r\v\f")) {
        args.emplace_back(word);
    }
    auto ran = joomlaCLI(site, args);
    return JoomlaCLIRun{.output = ran.value_or(""), .exitCode = ran ? 0 : 1};
}

}  // namespace tamrel::joomla
