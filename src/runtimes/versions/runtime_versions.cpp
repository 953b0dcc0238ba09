/*
 * Finds the installed Node.js and Python versions by running node and by reading version texts out
 * of globbed paths. Both detectors collect into a std::set, which removes duplicates, admit only
 * texts that match a pattern, and pass the set to sortedVersions, which orders it with cmpDotted.
 * Nothing is cached, so each call looks at the host again.
 */
#include "runtimes/versions/runtime_versions.hpp"

#include <algorithm>
#include <charconv>

#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::runtimes {

namespace {

// The "."-separated part at `index`, as a number; 0 when missing or not a decimal integer.
long long dottedPart(std::string_view text, size_t index) {
    // Each round drops one leading part: for "3.11.2" and index 1 the text becomes "11.2", which
    // is then cut to "11".
    for (size_t i = 0; i < index; ++i) {
        size_t dot = text.find('.');
        if (dot == std::string_view::npos) return 0;
        text.remove_prefix(dot + 1);
    }
    text = text.substr(0, text.find('.'));
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check is what turns
    // "11rc1" into 0 instead of 11.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

size_t partCount(std::string_view text) {
    return static_cast<size_t>(std::ranges::count(text, '.')) + 1;
}

std::string fileName(std::string_view path) {
    return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

int cmpDotted(std::string_view a, std::string_view b) {
    // Running to the longer count makes "3" equal to "3.0"; "3.9" against "3.11" is decided at
    // index 1, where 9 < 11 gives -1.
    size_t parts = std::max(partCount(a), partCount(b));
    for (size_t i = 0; i < parts; ++i) {
        long long x = dottedPart(a, i);
        long long y = dottedPart(b, i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::vector<std::string> sortedVersions(const std::set<std::string>& versions) {
    std::vector<std::string> out(versions.begin(), versions.end());
    // The set iterates as text, "18" before "8"; texts that compare equal, such as "3" and "3.0",
    // keep that text order.
    std::ranges::stable_sort(
        out, [](const std::string& a, const std::string& b) { return cmpDotted(a, b) < 0; });
    return out;
}

std::vector<std::string> globAll(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const std::string& pattern : patterns) {
        std::ranges::move(fs::globPaths(pattern), std::back_inserter(out));
    }
    return out;
}

std::string nodeMajorOf(std::string_view version) {
    if (version.starts_with('v')) version.remove_prefix(1);
    size_t dot = version.find('.');
    if (dot == std::string_view::npos) return {};
    return std::string(version.substr(0, dot));
}

std::vector<std::string> detectNodeVersions() {
    std::set<std::string> majors;
    if (exec::CheckedRun ran = exec::runChecked({"node", "--version"}); ran.ok()) {
        std::string major = nodeMajorOf(ran.output());
        if (patterns::matches(patterns::nodeMajorPattern(), major)) majors.insert(major);
    }
    for (const std::string& node : globAll({std::string(nodeRuntimeRoot) + "/*/bin/node"})) {
        std::string_view dir(node);
        // The glob pattern ends in this suffix, so the cut always fits: ".../node/20/bin/node"
        // leaves ".../node/20", whose last element is "20".
        dir.remove_suffix(std::string_view("/bin/node").size());
        std::string major = fileName(dir);
        if (patterns::matches(patterns::nodeMajorPattern(), major)) majors.insert(major);
    }
    return sortedVersions(majors);
}

std::vector<std::string> detectPythonVersions() {
    std::set<std::string> versions;
    for (const std::string& path :
         globAll({"/usr/bin/python3.*", std::string(runtimeRoot) + "/python/*/bin/python3.*"})) {
        std::string name = fileName(path);
        std::string_view version(name);
        if (version.starts_with("python")) version.remove_prefix(6);
        // The trailing "*" of the globs also finds names like "python3.11-config", so the rest
        // after "python" must pass the pattern.
        if (patterns::matches(patterns::pythonVersionPattern(), version)) {
            versions.emplace(version);
        }
    }
    return sortedVersions(versions);
}

}  // namespace tamrel::runtimes
