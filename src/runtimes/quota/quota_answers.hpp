#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "runtimes/quota/disk_quota.hpp"
#include "runtimes/quota/quota_report.hpp"

namespace tamrel::runtimes {

// What the quota set route answers: the user and the limits it set, the soft inode limit not
// among them.
struct QuotaSetAnswer {
    std::string username;
    std::int64_t softMB = 0;
    std::int64_t hardMB = 0;
    std::int64_t hardInodes = 0;

    static constexpr auto fields() {
        using A = QuotaSetAnswer;
        return std::tuple{
            field("username", &A::username),
            field("soft_mb", &A::softMB),
            field("hard_mb", &A::hardMB),
            field("hard_inodes", &A::hardInodes),
        };
    }
};

QuotaSetAnswer quotaSetAnswer(const SetQuotaRequest& request);

// What the quota read route answers: the user's space in whole MB of 1024 KiB (rounded down),
// all 0 and not configured when the report has no line of the user.
struct QuotaStatus {
    std::string username;
    std::int64_t usedMB = 0;
    std::int64_t softMB = 0;
    std::int64_t hardMB = 0;
    bool configured = false;

    static constexpr auto fields() {
        using S = QuotaStatus;
        return std::tuple{
            field("username", &S::username),     field("used_mb", &S::usedMB),
            field("soft_mb", &S::softMB),        field("hard_mb", &S::hardMB),
            field("configured", &S::configured),
        };
    }
};

QuotaStatus quotaStatus(const std::string& user, const std::optional<QuotaUsage>& usage);

}  // namespace tamrel::runtimes
