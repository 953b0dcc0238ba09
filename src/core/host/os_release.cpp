/*
 * Picks two keys out of KEY=value lines in a single pass. An unreadable file is treated as an
 * empty text, so it looks the same as a file without the keys.
 */
#include "core/host/os_release.hpp"

#include "core/fs/read_file.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

OSRelease osReleaseFrom(std::string_view text) {
    OSRelease release;
    for (std::string_view raw : text::splitOn(text, '\n')) {
        std::string_view line = text::trimSpace(raw);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        // For "12" in quotes, first is 1 and the last other character is at 2, so two characters
        // are kept. A value with nothing but quotes has no first, and substr would throw on it.
        size_t first = value.find_first_not_of('"');
        value = first == std::string_view::npos
                    ? std::string_view()
                    : value.substr(first, value.find_last_not_of('"') - first + 1);
        if (key == "ID") release.id = value;
        if (key == "VERSION_ID") release.versionId = value;
    }
    return release;
}

OSRelease readOSRelease() {
    return osReleaseFrom(fs::readFile(osReleasePath).value_or(""));
}

}  // namespace tamrel::host
