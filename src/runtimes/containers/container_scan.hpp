#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"
#include "core/host/user_account.hpp"
#include "core/json/fields.hpp"
#include "core/json/json.hpp"

namespace tamrel::runtimes {

// The known vulnerabilities of one image, counted by severity.
struct CveScanResult {
    int critical = 0;
    int high = 0;
    int medium = 0;
    int low = 0;
    int negligible = 0;
    int unknown = 0;                 // any other severity, an empty one included
    int fixableCritical = 0;         // critical matches whose fix state is "fixed"
    std::vector<std::string> top{};  // ids of the first five critical matches, in scan order

    // "top" only when it holds an id.
    static constexpr auto fields() {
        using S = CveScanResult;
        return std::tuple{
            field("critical", &S::critical),
            field("high", &S::high),
            field("medium", &S::medium),
            field("low", &S::low),
            field("negligible", &S::negligible),
            field("unknown", &S::unknown),
            field("fixable_critical", &S::fixableCritical),
            leftOutWhenEmpty("top", &S::top),
        };
    }
};

// Counts the matches of the scanner's JSON report: every entry of "matches" once by its
// vulnerability's severity (any case). Fails with "parse grype output: <why>" when the text is
// not JSON.
Result<CveScanResult> countGrypeMatches(std::string_view report);

// The account the scanner runs as (host::ensureSystemAccount): never root, never a customer.
inline constexpr const char* scannerAccountName = "_tamrel-scan";

// The scanner's database, configuration, cache and temporary files: the account's own directory
// (0700) below root's directories.
inline constexpr const char* scannerHome = "/var/lib/tamrel/scanner";

// Runs the scanner as `account`, with the reduced agent environment and scannerHome as its home
// and working directory, on `image` (checked with validContainerImage) as the registry serves it,
// and counts its report. Failures: "grype scan: <why>", "parse grype output: <why>".
Result<CveScanResult> runImageScan(const host::UserAccount& account, const TransferStop& stop,
                                   const std::string& image);

// Runs the scanner as scannerAccountName (made when missing, with scannerHome), with the reduced
// agent environment, on `image`
// (already checked with validContainerImage) as the registry serves it ("registry:<image>": no
// local storage or path is read), letting it refresh its database in scannerHome, and counts its
// report. Ends with `stop`. Failures: "grype scan: <why>" (the account, its directory or the
// run), "parse grype output: <why>".
Result<CveScanResult> scanImageCVEs(const TransferStop& stop, const std::string& image);

}  // namespace tamrel::runtimes
