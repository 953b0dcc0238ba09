#include <dirent.h>

#include <algorithm>
#include <vector>

#include "backup/dr/recovery_handler.hpp"
#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"

namespace tamrel::backup::dr {

namespace {

// The names of a directory's entries in name order; empty when it cannot be read.
std::vector<std::string> sortedEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(d);
    }
    std::ranges::sort(names);
    return names;
}

// The first path element every member of the archive must begin with: the last element of the
// directory it was made from ("nginx", "fpm", "tamrel"); empty for a name of no known source.
std::string expectedTop(std::string_view archive) {
    for (const state::ServiceArchive& row : state::nodeServiceArchives) {
        if (row.archive == archive)
            return std::string(row.source.substr(row.source.rfind('/') + 1));
    }
    if (archive == state::panelConfigArchive) return "tamrel";
    if (archive == state::agentConfigArchive) return "tamrel-agent";
    if (archive.starts_with("php-")) return "fpm";
    return "";
}

// Whether every member of the archive stays beneath the destination: no absolute name, no ".."
// element, and, where the archive's source is known, nothing outside its directory.
Result<void> checkMembers(std::stop_token stop, const std::string& archive, std::string_view name) {
    exec::CheckedRun listed = exec::runChecked({"tar", "-tzf", archive}, {.stop = stop});
    if (!listed.ok()) return std::unexpected(listed.error());
    const std::string top = expectedTop(name);
    for (std::string_view member : text::splitOn(listed.result.out, '\n')) {
        if (member.empty()) continue;
        if (member.starts_with('/')) return failf("{}: absolute member {}", name, member);
        for (std::string_view part : text::splitOn(member, '/')) {
            if (part == "..") return failf("{}: member {} leaves its directory", name, member);
        }
        std::string_view first = member.substr(0, member.find('/'));
        if (first == ".") {
            member.remove_prefix(std::min(member.size(), size_t{2}));
            first = member.substr(0, member.find('/'));
        }
        if (!top.empty() && !member.empty() && first != top) {
            return failf("{}: member {} outside {}", name, member, top);
        }
    }
    return {};
}

// Unpacks one archive into `destination` when its members stay beneath it; tar itself refuses
// names that climb out and makes links that point elsewhere only after every other member.
void unpackArchive(std::stop_token stop, const std::string& archive, std::string_view name,
                   const std::string& destination) {
    if (auto checked = checkMembers(stop, archive, name); !checked) {
        logWarn("recovery: archive not unpacked", {{"archive", name}, {"error", checked.error()}});
        return;
    }
    (void)exec::runChecked({"tar", "-xzf", archive, "-C", destination}, {.stop = stop});
}

}  // namespace

void RecoveryHandler::extractEtcTarballs(std::stop_token stop, const std::string& stateDir) const {
    const std::string panelConfig = stateDir + "/" + state::panelConfigDir;
    for (const char* name : {state::panelConfigArchive, state::agentConfigArchive}) {
        std::string archive = panelConfig + "/" + name;
        if (state::pathExists(archive)) {
            unpackArchive(stop, archive, name, std::string(host::configRoot) + "/");
        }
    }
    const std::string systemConfig = stateDir + "/" + state::systemConfigDir;
    for (const std::string& name : sortedEntries(systemConfig)) {
        if (!name.ends_with(".tar.gz")) continue;
        unpackArchive(stop, systemConfig + "/" + name, name, state::archiveDestination(name));
    }
    for (std::string_view file : state::networkFiles) {
        std::string base(file.substr(file.rfind('/') + 1));
        auto content = fs::readFile(stateDir + "/" + state::networkDir + "/" + base);
        if (!content) continue;
        // The file keeps its mode; a new one is readable by all, as the host name files are.
        (void)fs::writeFile(std::string(file), *content, {.mode = 0644, .keepExisting = true});
    }
}

}  // namespace tamrel::backup::dr
