/*
 * Joins arguments into one log line and masks password values. The loop carries one flag from an
 * option to the argument after it.
 */
#include "core/text/args_for_log.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tamrel::text {

namespace {

bool optionNamesPassword(std::string_view option) {
    std::string lower(option);
    // Taken as unsigned char because std::tolower is undefined for negative values.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("pass") != std::string::npos;
}

}  // namespace

std::string argsForLog(const std::vector<std::string>& args) {
    std::string out;
    bool valueOfPassword = false;
    for (const std::string& arg : args) {
        if (!out.empty()) out += ' ';
        // Tested before the argument is looked at, so a value that itself begins with "--" is
        // masked too and does not mark the one after it.
        if (valueOfPassword) {
            valueOfPassword = false;
            out += "***";
            continue;
        }
        const size_t eq = arg.find('=');
        // Without "=" `eq` is npos, and substr gives the whole argument as the name.
        const bool secret = arg.starts_with("--") && optionNamesPassword(arg.substr(0, eq));
        if (secret && eq != std::string::npos) {
            out += arg.substr(0, eq + 1) + "***";
        } else {
            valueOfPassword = secret;
            out += arg;
        }
    }
    return out;
}

}  // namespace tamrel::text
