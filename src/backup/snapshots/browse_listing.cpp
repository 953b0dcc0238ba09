/*
 * Turns the line-by-line JSON of a restic listing into the entries directly below one directory.
 * browseDirectory first gives the cleaned absolute path that browseEntries expects as `dir`.
 * browseEntries then reads one line at a time, keeps direct children and folds deeper nodes into
 * their top directory, with a set of directory paths that prevents repeats.
 */
#include "backup/snapshots/browse_listing.hpp"

#include <set>

#include "core/fs/clean_path.hpp"
#include "core/json/json.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

// A missing key and a value that is not a string both give an empty text, so odd records cannot
// throw here.
std::string jsonText(const Json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t jsonSize(const Json& node) {
    auto it = node.find("size");
    return it != node.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::optional<std::string> browseDirectory(std::string_view path) {
    if (path.empty()) return std::string("/");
    std::string dir = fs::cleanPath(path);
    if (!dir.starts_with('/')) return std::nullopt;
    return dir;
}

std::vector<BrowseEntry> browseEntries(std::string_view lsOutput, std::string_view dir) {
    std::vector<BrowseEntry> entries;
    std::set<std::string, std::less<>> listedDirs;
    // The closing slash keeps "/var/www2" out of a listing of "/var/www". The root already ends in
    // one and must not get a second.
    const std::string prefix = dir == "/" ? std::string("/") : std::string(dir) + "/";
    while (!lsOutput.empty()) {
        size_t end = lsOutput.find('\n');
        std::string_view line = text::trimSpace(lsOutput.substr(0, end));
        // The last line may lack a newline; the rest is then emptied, which ends the loop.
        lsOutput = end == std::string_view::npos ? std::string_view{} : lsOutput.substr(end + 1);
        if (line.empty()) continue;
        Json node = Json::parse(line, nullptr, false);
        if (node.is_discarded() || !node.is_object() || jsonText(node, "struct_type") != "node") {
            continue;
        }
        std::string path = fs::cleanPath(jsonText(node, "path"));
        // The second test drops the root itself, whose path equals its prefix. Any other `dir`
        // already fails the first, as its cleaned path has no closing slash.
        if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
        std::string_view below = std::string_view(path).substr(prefix.size());
        size_t slash = below.find('/');
        if (slash == std::string_view::npos) {
            bool isDir = jsonText(node, "type") == "dir";
            // A directory already folded from an earlier, deeper node is not added again, so the
            // entry without size and time stays.
            if (isDir && !listedDirs.insert(path).second) continue;
            entries.push_back({.Name = std::string(below),
                               .Path = path,
                               .Type = isDir ? "dir" : "file",
                               .Size = jsonSize(node),
                               .Mtime = jsonText(node, "mtime")});
            continue;
        }
        // For `dir` "/var" and the node "/var/www/a/index.html", `below` is "www/a/index.html", so
        // the entry is "www" with the path "/var/www".
        std::string first(below.substr(0, slash));
        std::string folded = prefix + first;
        if (!listedDirs.insert(folded).second) continue;
        entries.push_back({.Name = first, .Path = folded, .Type = "dir"});
    }
    return entries;
}

}  // namespace tamrel::backup
