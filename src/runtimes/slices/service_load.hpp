#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// How one kind of services shares the host's CPU and memory.
struct ServiceLoad {
    std::string category;  // "web", "mail", "db", "groupware" or "other"
    double cpuPct = 0;     // of the whole host during the window (all cores together make 100)
    std::int64_t memBytes = 0;
    double sharePct = 0;  // of the CPU used by all categories

    static constexpr auto fields() {
        return std::tuple{
            field("category", &ServiceLoad::category),
            field("cpu_pct", &ServiceLoad::cpuPct),
            field("mem_bytes", &ServiceLoad::memBytes),
            field("share_pct", &ServiceLoad::sharePct),
        };
    }
};

// The categories in the order of the answer.
inline constexpr std::array<std::string_view, 5> serviceCategories = {"web", "mail", "db",
                                                                      "groupware", "other"};

// The category of a service's cgroup directory name such as "php8.2-fpm.service" or
// "postgresql@15-main.service".
std::string_view categorizeService(std::string_view unitDirName);

// The service cgroup directories below `root` (the cgroup v2 mount), by category in the order of
// serviceCategories: system.slice/*.service, system.slice/system-*.slice/*.service and, under
// "web", tamrel.slice (every customer slice) when it exists.
std::array<std::vector<std::string>, 5> serviceCgroupDirs(const std::string& root);

// "usage_usec" of <dir>/cpu.stat and <dir>/memory.current; 0 when unreadable.
std::int64_t readCgroupUsageUsec(const std::string& dir);
std::int64_t readCgroupMemBytes(const std::string& dir);

// The per-category CPU usage sums at the two ends of the window.
struct CategorySample {
    std::int64_t usageBefore = 0;
    std::int64_t usageAfter = 0;
    std::int64_t memBytes = 0;
    bool present = false;  // the category has at least one directory
};

// The answer from the samples: CPU percent of the host over `elapsedUsec` on `cores` processors
// (negative changes count as 0), memory, and each category's share of the total CPU percent.
std::vector<ServiceLoad> computeServiceLoad(const std::array<CategorySample, 5>& samples,
                                            std::int64_t elapsedUsec, int cores);

// Samples every category's CPU over a 600 ms window and sums memory after it. `root` is a
// parameter only for tests.
std::vector<ServiceLoad> serviceLoadBreakdown(const std::string& root = "/sys/fs/cgroup");

}  // namespace tamrel::runtimes
