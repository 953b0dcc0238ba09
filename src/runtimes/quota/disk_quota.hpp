#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "runtimes/quota/quota_report.hpp"

namespace tamrel::runtimes {

// The body of the quota set route: the user and its limits as the panel sends them (MB of
// 1024 KiB and inode counts, 0 for no limit).
struct SetQuotaRequest {
    std::string username;
    std::int64_t softMB = 0;
    std::int64_t hardMB = 0;
    std::int64_t softInodes = 0;
    std::int64_t hardInodes = 0;

    static constexpr auto fields() {
        using R = SetQuotaRequest;
        return std::tuple{
            requiredField("username", &R::username),
            field("soft_mb", &R::softMB),
            field("hard_mb", &R::hardMB),
            field("soft_inodes", &R::softInodes),
            field("hard_inodes", &R::hardInodes),
        };
    }
};

// Sets the user's limits on "/" with setquota (the user is already checked). A limit that
// quotaLimitsKiB refuses fails with its text and ErrorCode::invalidInput, before anything runs;
// a failed setquota is logged and fails with "setquota: <failure>: <its standard error>".
Result<void> setDiskQuota(const SetQuotaRequest& request, std::stop_token stop = {});

// Reads the user's line of `repquota -u /`: nullopt when the report has none. A failed repquota
// is logged and fails with its error.
Result<std::optional<QuotaUsage>> readDiskQuota(const std::string& user, std::stop_token stop = {});

// Clears every limit of the user on "/" (setquota with four zeros). A failure is logged and
// fails with the run's error.
Result<void> removeDiskQuota(const std::string& user, std::stop_token stop = {});

}  // namespace tamrel::runtimes
