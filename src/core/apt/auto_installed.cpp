/*
 * Finds automatically installed packages by reading APT's state text line by line, gathering a
 * name and a flag until a blank line ends the stanza.
 */
#include "core/apt/auto_installed.hpp"

#include "core/apt/apt_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::apt {

std::set<std::string> autoInstalledIn(std::string_view text) {
    std::set<std::string> automatic;
    std::string_view package;
    bool isAuto = false;
    // Both values are reset, or one stanza's flag would carry over to the next.
    auto endStanza = [&] {
        if (isAuto && !package.empty()) automatic.emplace(package);
        package = {};
        isAuto = false;
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text::trimSpace(text.substr(0, end));
        if (line.empty()) {
            endStanza();
        } else if (line.starts_with("Package:")) {
            package = text::trimSpace(line.substr(8));
        } else if (line.starts_with("Auto-Installed:")) {
            isAuto = text::trimSpace(line.substr(15)) == "1";
        }
        // The last line may lack a newline.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The last stanza may lack a blank line after it.
    endStanza();
    return automatic;
}

std::set<std::string> autoInstalledPackages() {
    return autoInstalledIn(fs::readFile(extendedStates()).value_or(""));
}

}  // namespace tamrel::apt
