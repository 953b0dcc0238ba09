/*
 * Turns dpkg's database text into a map from lower-case package name to its instances, one for
 * each architecture, and answers look-ups from it. The text is merged stanza by stanza, so the
 * status file must go in before the pending updates that override it.
 */
#include "core/host/dpkg_status.hpp"

#include <algorithm>

#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

namespace {

// The fields of one stanza that the lookups need.
struct Stanza {
    std::string package;
    std::string architecture;
    std::string status;

    void clear() { *this = {}; }
};

// Only `field` is lowered, so `name` must be given in lower case.
bool sameName(std::string_view field, std::string_view name) {
    return field.size() == name.size() && text::toLowerAscii(field) == name;
}

}  // namespace

bool dpkgStatusSaysInstalled(std::string_view status) {
    std::vector<std::string_view> words;
    while (!status.empty()) {
        status = text::trimSpace(status);
        if (status.empty()) break;
        const size_t end = std::min(status.find_first_of(" \t"), status.size());
        words.push_back(status.substr(0, end));
        status.remove_prefix(end);
    }
    // "hold ok installed" passes, whereas "deinstall ok config-files" fails on its last word.
    return words.size() == 3 && words[1] == "ok" && words[2] == "installed";
}

void DpkgPackages::merge(std::string_view text) {
    Stanza stanza;
    auto endStanza = [&] {
        if (!stanza.package.empty()) {
            std::string name = text::toLowerAscii(stanza.package);
            auto [at, added] = byName_.try_emplace(std::move(name));
            DpkgInstance instance{.architecture = stanza.architecture,
                                  .installed = dpkgStatusSaysInstalled(stanza.status)};
            // Matching on architecture lets amd64 and i386 instances of one package stand side by
            // side, while a later stanza for amd64 overwrites only the amd64 record.
            auto same =
                std::ranges::find(at->second, stanza.architecture, &DpkgInstance::architecture);
            if (same != at->second.end()) {
                *same = std::move(instance);
            } else {
                at->second.push_back(std::move(instance));
            }
        }
        // Without this, a field missing from the next stanza would keep this one's value. It also
        // makes repeated empty lines harmless, as a stanza without a package name is dropped.
        stanza.clear();
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.empty()) {
            endStanza();
        } else if (line.front() != ' ' && line.front() != '\t') {
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view field = line.substr(0, colon);
                const std::string value(text::trimSpace(line.substr(colon + 1)));
                if (sameName(field, "package")) {
                    stanza.package = value;
                } else if (sameName(field, "architecture")) {
                    stanza.architecture = value;
                } else if (sameName(field, "status")) {
                    stanza.status = value;
                }
            }
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The last stanza may end with the text instead of an empty line.
    endStanza();
}

bool DpkgPackages::installed(std::string_view package) const {
    const size_t colon = package.find(':');
    // "libc6:amd64" is looked up as "libc6" and then compared with "amd64"; without a colon,
    // substr takes the whole text. The name's case is ignored, the architecture's is not.
    const std::string name = text::toLowerAscii(package.substr(0, colon));
    auto at = byName_.find(name);
    if (name.empty() || at == byName_.end()) return false;
    return std::ranges::any_of(at->second, [&](const DpkgInstance& instance) {
        return instance.installed && (colon == std::string_view::npos ||
                                      instance.architecture == package.substr(colon + 1));
    });
}

}  // namespace tamrel::host
