#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// The OPcache figures of one PHP branch, as the status script prints them.
struct OpcacheStatus {
    bool enabled = false;
    std::int64_t memoryUsed = 0;
    std::int64_t memoryFree = 0;
    std::int64_t memoryWasted = 0;
    double wastePercentage = 0;
    std::int64_t cachedScripts = 0;
    std::int64_t cacheHits = 0;
    std::int64_t cacheMisses = 0;
    double hitRate = 0;
    std::string source;  // "fpm" or "cli", set by the agent

    static constexpr auto fields() {
        using S = OpcacheStatus;
        return std::tuple{field("enabled", &S::enabled),
                          field("memory_used", &S::memoryUsed),
                          field("memory_free", &S::memoryFree),
                          field("memory_wasted", &S::memoryWasted),
                          field("waste_percentage", &S::wastePercentage),
                          field("cached_scripts", &S::cachedScripts),
                          field("cache_hits", &S::cacheHits),
                          field("cache_misses", &S::cacheMisses),
                          field("hit_rate", &S::hitRate),
                          field("source", &S::source)};
    }
};

// The status script: its body for "php -r", and the file served through FastCGI.
std::string_view opcacheStatusScriptCLI();
std::string opcacheStatusScriptFile();

// Decodes the script's JSON object. Keys it lacks stay zero; a value of the wrong type, text that
// is not JSON and JSON that is not an object fail.
Result<OpcacheStatus> decodeOpcacheStatus(std::string_view text);

// The body of a FastCGI response: what follows the first CR LF CR LF, else the first LF LF, else
// the whole output, without surrounding white space.
std::string_view fastCGIBody(std::string_view output);

// The directory of the shared masters' default sockets, "php<version>-fpm.sock".
inline constexpr const char* fpmSocketDir = "/run/php";

// Asks the shared master of `version` through its default socket in `socketDir` by running the
// status script with cgi-fcgi. Failures: "no shared FPM socket at <path>", "tmp file: …", "write
// tmp: …", "chmod tmp: …", "cgi-fcgi: <why> (stderr=<text>)", "parse FPM response: <why>
// (body=<quoted body>)".
Result<OpcacheStatus> queryFPMOpcache(std::string_view version,
                                      std::string_view socketDir = fpmSocketDir);

}  // namespace tamrel::runtimes
