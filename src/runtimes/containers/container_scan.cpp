#include "runtimes/containers/container_scan.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/system_account.hpp"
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

// The account's directory, made or repaired.
Result<void> prepareScannerHome(const host::UserAccount& account) {
    fs::UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(fs::sysError("open", "/", errno));
    // Its parents are root's; the directory itself is the account's alone, so no customer can
    // plant a database or a configuration the scanner would trust.
    std::string_view relative = std::string_view(scannerHome).substr(1);
    const size_t slash = relative.rfind('/');
    auto parent = fs::makeDirsAt(root.get(), relative.substr(0, slash), 0755, std::nullopt, "/");
    if (!parent) return std::unexpected(parent.error());
    const fs::Ownership owner{account.uid, account.gid};
    auto home = fs::makeDirsAt(parent->get(), relative.substr(slash + 1), 0700, owner,
                               std::string(scannerHome));
    if (!home) return std::unexpected(home.error());
    // A directory left from before keeps neither another owner nor a wider mode.
    if (::fchownat(home->get(), "", account.uid, account.gid, AT_EMPTY_PATH) != 0) {
        return std::unexpected(fs::sysError("chown", scannerHome, errno));
    }
    if (auto mode = fs::setModeOfHandle(home->get(), scannerHome, 0700); !mode) {
        return std::unexpected(mode.error());
    }
    return {};
}

std::vector<std::string> scannerEnvironment() {
    // Nothing of the agent's own configuration; the database, the scanner's configuration and
    // its image pulls all live in the account's directory.
    return exec::customerEnvironment(
        {"GRYPE_DB_AUTO_UPDATE=true", fmt::format("GRYPE_DB_CACHE_DIR={}/db", scannerHome),
         fmt::format("HOME={}", scannerHome), fmt::format("XDG_CACHE_HOME={}/cache", scannerHome),
         fmt::format("XDG_CONFIG_HOME={}/config", scannerHome),
         fmt::format("TMPDIR={}", scannerHome)});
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

Result<CveScanResult> runImageScan(const host::UserAccount& account, const TransferStop& stop,
                                   const std::string& image) {
    std::vector<std::string> argv = host::runAsAccount(account);
    argv.insert(argv.end(), {grypeProgram(), "registry:" + image, "-o", "json", "--quiet"});
    exec::CheckedRun ran = exec::runChecked(std::move(argv), {.env = scannerEnvironment(),
                                                              .workDir = scannerHome,
                                                              .deadline = stop.deadline,
                                                              .stop = stop.stop});
    if (!ran.ok()) return wrap("grype scan", *ran.failure);
    return countGrypeMatches(ran.result.out);
}

Result<CveScanResult> scanImageCVEs(const TransferStop& stop, const std::string& image) {
    // The scanner reads images a customer names, from a registry the customer may run: it runs as
    // an account of its own, and reads the image from the registry itself, never from root's own
    // container storage or the file system, whatever the reference looks like.
    auto account = host::ensureSystemAccount(scannerAccountName);
    if (!account) return wrap("grype scan", account.error());
    if (auto home = prepareScannerHome(*account); !home) return wrap("grype scan", home.error());
    return runImageScan(*account, stop, image);
}

}  // namespace tamrel::runtimes
