#include "runtimes/containers/container_scan.hpp"

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/text/ascii.hpp"
#include "runtimes/containers/container_tools.hpp"

namespace tamrel::runtimes {

namespace {

constexpr size_t topLimit = 5;

// The text at `key` of a JSON object, or "" when there is none.
std::string textAt(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& objectAt(const Json& object, const char* key) {
    static const Json none = Json::object();
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : none;
}

}  // namespace

Result<CveScanResult> countGrypeMatches(std::string_view report) {
    Json parsed;
    try {
        parsed = Json::parse(report);
    } catch (const Json::parse_error& e) {
        return failf("parse grype output: {}", e.what());
    }
    CveScanResult scan;
    if (!parsed.is_object() || !parsed.contains("matches") || !parsed["matches"].is_array()) {
        return scan;
    }
    for (const Json& match : parsed["matches"]) {
        const Json& vulnerability = objectAt(match, "vulnerability");
        std::string severity = text::toLowerAscii(textAt(vulnerability, "severity"));
        if (severity == "critical") {
            ++scan.critical;
            if (textAt(objectAt(vulnerability, "fix"), "state") == "fixed") ++scan.fixableCritical;
            if (scan.top.size() < topLimit) scan.top.push_back(textAt(vulnerability, "id"));
        } else if (severity == "high") {
            ++scan.high;
        } else if (severity == "medium") {
            ++scan.medium;
        } else if (severity == "low") {
            ++scan.low;
        } else if (severity == "negligible") {
            ++scan.negligible;
        } else {
            ++scan.unknown;
        }
    }
    return scan;
}

Result<CveScanResult> scanImageCVEs(const TransferStop& stop, const std::string& image) {
    // The scanner runs as root: it reads the image from the registry itself, never from root's
    // own container storage or the file system, whatever the reference looks like.
    exec::CheckedRun ran =
        exec::runChecked({grypeProgram(), "registry:" + image, "-o", "json", "--quiet"},
                         {.env = exec::agentEnvironment({"GRYPE_DB_AUTO_UPDATE=true"}),
                          .deadline = stop.deadline,
                          .stop = stop.stop});
    if (!ran.ok()) return wrap("grype scan", *ran.failure);
    return countGrypeMatches(ran.result.out);
}

}  // namespace tamrel::runtimes
