/*
 * Finds one directive's value in sshd configuration text and derives the SSH port from it.
 * configuredSSHPort reads both files, sshPortFrom joins them with the drop-in behind, and
 * extractSSHDirective scans the joined text line by line.
 */
#include "core/sshd/ssh_port.hpp"

#include <re2/re2.h>

#include "core/fs/read_file.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sshd {

std::string extractSSHDirective(std::string_view config, std::string_view name) {
    std::string value;
    while (!config.empty()) {
        size_t newline = config.find('\n');
        std::string_view line = text::trimSpace(config.substr(0, newline));
        config =
            newline == std::string_view::npos ? std::string_view() : config.substr(newline + 1);
        if (line.empty() || line.starts_with('#')) continue;
        re2::StringPiece keyword, rest;
        if (RE2::PartialMatch(line, patterns::sshDirectivePattern(), &keyword, &rest) &&
            std::string_view(keyword.data(), keyword.size()) == name) {
            // Overwritten on every match and the scan goes on, so "Port 22" followed by "Port
            // 2222" gives "2222".
            value = text::trimSpace(std::string_view(rest.data(), rest.size()));
        }
    }
    return value;
}

std::string sshPortFrom(std::string_view mainConfig, std::string_view dropIn) {
    std::string joined;
    joined.reserve(mainConfig.size() + 1 + dropIn.size());
    // The line break keeps a main file that ends without one from running its last line into the
    // drop-in's first.
    joined.append(mainConfig).append("\n").append(dropIn);
    std::string port = extractSSHDirective(joined, "Port");
    return port.empty() ? std::string("22") : port;
}

std::string configuredSSHPort() {
    return sshPortFrom(fs::readFile(sshdConfigPath).value_or(""),
                       fs::readFile(sshdDropInPath).value_or(""));
}

}  // namespace tamrel::sshd
