#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::runtimes {

// Where the managed runtimes live: node/<major> holds a Node.js release without its top
// directory; python/ is only read.
inline constexpr std::string_view runtimeRoot = "/opt/tamrel/runtimes";
inline constexpr std::string_view nodeRuntimeRoot = "/opt/tamrel/runtimes/node";

// The Node.js majors present: the one of the "node" on the agent's search path beside the managed
// majors under nodeRuntimeRoot, in numeric order without duplicates.
std::vector<std::string> detectNodeVersions();

// The Python versions (3.X) of /usr/bin/python3.X and of the managed python tree, in numeric order.
std::vector<std::string> detectPythonVersions();

// The matches of each pattern in the order of the patterns.
std::vector<std::string> globAll(const std::vector<std::string>& patterns);

// The set in ascending cmpDotted order.
std::vector<std::string> sortedVersions(const std::set<std::string>& versions);

// Compares dotted versions part by part as decimal integers (a missing or non-numeric part counts
// as 0): -1, 0 or 1. So 3.9 comes before 3.11 and 8 before 18.
int cmpDotted(std::string_view a, std::string_view b);

// The major of a Node.js version text ("v20.1.0" gives "20"); empty without a ".".
std::string nodeMajorOf(std::string_view version);

}  // namespace tamrel::runtimes
