#pragma once

#include <string>
#include <string_view>

namespace tamrel::roles {

// The installed and candidate versions of an "apt-cache policy" answer: the rest of the last
// "Installed:" and "Candidate:" lines, trimmed; "(none)" reads as empty.
struct AptPolicy {
    std::string installed;
    std::string candidate;
};
AptPolicy parseAptPolicy(std::string_view policy);

// Compares two versions part by part at ".", each part by its leading decimal number (a
// missing part or one without a leading number counts as 0: "09" is 9, "3-1" is 3): -1, 0 or 1.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tamrel::roles
