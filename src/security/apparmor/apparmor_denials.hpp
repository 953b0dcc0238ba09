#pragma once

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::security::apparmor {

// One recorded denial of a customer profile.
struct AppArmorDenial {
    std::string Time;       // when the agent read the line, RFC 3339, whole seconds, local offset
    std::string Profile;    // "tamrel-<user>"
    std::string Operation;  // the line's operation field
    std::string Target;     // the line's name field

    static constexpr auto fields() {
        return std::tuple{field("time", &AppArmorDenial::Time),
                          field("profile", &AppArmorDenial::Profile),
                          field("operation", &AppArmorDenial::Operation),
                          field("target", &AppArmorDenial::Target)};
    }
};

// How many denials the list and its file keep: the newest.
inline constexpr size_t appArmorDenialsKept = 5000;

// Appends one denial, drops the oldest beyond the limit and rewrites the denials file, all under
// the list's lock. A file that cannot be written costs a warning; the list keeps the entry.
void recordAppArmorDenial(std::chrono::system_clock::time_point at, const std::string& profile,
                          const std::string& operation, const std::string& target);

// Replaces the list by the file's objects up to the first one that does not decode (the newest
// 5000 of them); a missing or unreadable file changes nothing.
void loadAppArmorDenials();

// A copy of the list, newest first.
std::vector<AppArmorDenial> RecentAppArmorDenials();

}  // namespace tamrel::security::apparmor
