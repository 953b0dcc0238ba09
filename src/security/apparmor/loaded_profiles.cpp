#include "security/apparmor/loaded_profiles.hpp"

#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"
#include "security/apparmor/apparmor_paths.hpp"

namespace tamrel::security::apparmor {

namespace {

// Calls `each` with every non-empty trimmed line of the list.
template <class F>
void forEachProfileLine(std::string_view text, F&& each) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text::trimSpace(text.substr(0, end));
        if (!line.empty()) each(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

LoadedProfileLine splitLoadedProfileLine(std::string_view line) {
    size_t open = line.find(" (");
    if (open == std::string_view::npos || open == 0) return {line, {}};
    std::string_view mode = line.substr(open + 2);
    if (mode.ends_with(')')) mode.remove_suffix(1);
    return {line.substr(0, open), mode};
}

std::set<std::string> parseLoadedProfiles(std::string_view listText) {
    std::set<std::string> names;
    forEachProfileLine(
        listText, [&](std::string_view line) { names.emplace(splitLoadedProfileLine(line).name); });
    return names;
}

std::optional<std::string> readLoadedProfiles() {
    auto text = fs::readFile(loadedProfilesPath);
    if (!text) return std::nullopt;
    return std::move(*text);
}

LoadedProfileState loadedProfileState(std::string_view listText, std::string_view name) {
    LoadedProfileState state;
    forEachProfileLine(listText, [&](std::string_view line) {
        if (state.loaded) return;
        LoadedProfileLine entry = splitLoadedProfileLine(line);
        if (entry.name != name) return;
        state.loaded = true;
        state.mode = std::string(entry.mode);
    });
    return state;
}

}  // namespace tamrel::security::apparmor
