/*
 * Measures how groups of services share the host's CPU and memory, straight from the cgroup v2
 * tree. Directories are collected once and sorted into categories by unit name, then their CPU
 * counters are summed before and after a sleep, and memory is summed after it. The arithmetic is
 * kept apart from the sampling, so it works on plain numbers. The categories travel as array
 * positions, so each array here must keep the order of serviceCategories.
 */
#include "runtimes/slices/service_load.hpp"

#include <glob.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "core/fs/file_exists.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/cpu_cores.hpp"
#include "core/http/context.hpp"
#include "runtimes/slices/slice_metrics.hpp"
#include "runtimes/system_handler.hpp"

namespace tamrel::runtimes {

namespace {

using namespace std::chrono_literals;

// The calling thread sleeps this long, so a request for the breakdown takes at least 600 ms.
constexpr auto sampleWindow = 600ms;

size_t categoryIndex(std::string_view category) {
    for (size_t i = 0; i < serviceCategories.size(); ++i) {
        if (serviceCategories[i] == category) return i;
    }
    // An unknown category lands in the last slot, so "other" must stay last in serviceCategories.
    return serviceCategories.size() - 1;
}

void globInto(const std::string& pattern, std::array<std::vector<std::string>, 5>& dirs) {
    glob_t matches{};
    // A pattern without matches also returns non-zero and simply adds nothing.
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            std::string_view path = matches.gl_pathv[i];
            std::string_view name = fs::baseName(path);
            // The path is copied into the vector here, as the views point into memory that
            // globfree releases.
            dirs[categoryIndex(categorizeService(name))].emplace_back(path);
        }
    }
    ::globfree(&matches);
}

template <class Read>
std::int64_t sumOver(const std::vector<std::string>& dirs, Read read) {
    std::int64_t sum = 0;
    for (const std::string& dir : dirs) sum += read(dir);
    return sum;
}

}  // namespace

// Strips ".service" and then everything from the first "@", so the instances of a template count
// as one service: "postgresql@15-main.service" becomes "postgresql", which is "db". The tests run
// in order and the first match wins.
std::string_view categorizeService(std::string_view name) {
    if (name.ends_with(".service")) name.remove_suffix(8);
    name = name.substr(0, name.find('@'));
    auto isOneOf = [&](std::initializer_list<std::string_view> names) {
        return std::ranges::find(names, name) != names.end();
    };
    // The suffix test catches versioned pools: "php8.2-fpm.service" is cut to "php8.2-fpm", which
    // is "web".
    if (isOneOf({"nginx", "apache2"}) || name.ends_with("-fpm") || name.starts_with("php") ||
        name.starts_with("tamrel-phpfpm")) {
        return "web";
    }
    if (isOneOf({"dovecot", "postfix", "rspamd", "opendkim", "postsrsd", "proftpd"})) return "mail";
    if (isOneOf({"mariadb", "mysql", "mysqld"}) || name.starts_with("postgresql")) return "db";
    if (isOneOf({"sogod", "memcached"})) return "groupware";
    return "other";
}

std::array<std::vector<std::string>, 5> serviceCgroupDirs(const std::string& root) {
    std::array<std::vector<std::string>, 5> dirs;
    globInto(root + "/system.slice/*.service", dirs);
    // Instances of template units sit one level deeper, in a slice of their own, where the first
    // pattern does not reach.
    globInto(root + "/system.slice/system-*.slice/*.service", dirs);
    std::error_code missing;
    if (std::string customers = root + "/tamrel.slice";
        std::filesystem::is_directory(customers, missing)) {
        // One directory is enough for all customers, since a cgroup's counters include those of
        // its descendants; adding the child slices too would count them twice.
        dirs[categoryIndex("web")].push_back(customers);
    }
    return dirs;
}

std::int64_t readCgroupUsageUsec(const std::string& dir) {
    auto text = fs::readFile(dir + "/cpu.stat");
    return text ? parseCPUStat(*text).usageUsec : 0;
}

std::int64_t readCgroupMemBytes(const std::string& dir) {
    auto text = fs::readFile(dir + "/memory.current");
    return text ? parseCgroupInteger(*text).value_or(0) : 0;
}

std::vector<ServiceLoad> computeServiceLoad(const std::array<CategorySample, 5>& samples,
                                            std::int64_t elapsedUsec, int cores) {
    std::vector<ServiceLoad> loads;
    double total = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const CategorySample& s = samples[i];
        // A category without directories is left out of the answer, while one that is present but
        // idle stays in with 0 percent.
        if (!s.present) continue;
        double pct = 0;
        if (elapsedUsec > 0) {
            // CPU time is divided by the time all cores had together: 600000 us used in a 600000
            // us window on 4 cores gives 25 percent.
            pct = static_cast<double>(s.usageAfter - s.usageBefore) /
                  (static_cast<double>(elapsedUsec) * std::max(cores, 1)) * 100;
            // The sum can fall when a service stops during the window, because its counter then
            // reads as 0.
            if (pct < 0) pct = 0;
        }
        total += pct;
        loads.push_back(
            {.category = std::string(serviceCategories[i]), .cpuPct = pct, .memBytes = s.memBytes});
    }
    // With no CPU use at all the shares stay 0, which avoids a division by zero. Otherwise loads
    // of 30 and 10 percent give shares of 75 and 25.
    if (total > 0) {
        for (ServiceLoad& load : loads) load.sharePct = load.cpuPct / total * 100;
    }
    return loads;
}

std::vector<ServiceLoad> serviceLoadBreakdown(const std::string& root) {
    auto dirs = serviceCgroupDirs(root);
    std::array<CategorySample, 5> samples;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < dirs.size(); ++i) {
        samples[i].present = !dirs[i].empty();
        samples[i].usageBefore = sumOver(dirs[i], readCgroupUsageUsec);
    }
    std::this_thread::sleep_for(sampleWindow);
    // The real elapsed time is used, as the sleep may overrun. Both clock readings come just
    // before a round of counter reads, so the interval matches the distance between the rounds.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    for (size_t i = 0; i < dirs.size(); ++i) {
        samples[i].usageAfter = sumOver(dirs[i], readCgroupUsageUsec);
        samples[i].memBytes = sumOver(dirs[i], readCgroupMemBytes);
    }
    return computeServiceLoad(samples, elapsed.count(), host::cpuCores());
}

void runtimes::SystemHandler::ServiceLoad(http::Context& ctx) const {
    // This file exists at the mount point only under cgroup v2. Without it the answer is still a
    // 200, with an empty list and a message.
    if (!fs::fileExists("/sys/fs/cgroup/cgroup.controllers")) {
        return ctx.envelope(200, Json::array(), nullptr, "cgroup v2 not available");
    }
    Json data = Json::array();
    // The type needs its qualifier here, because inside this method the plain name means the
    // method itself.
    for (const runtimes::ServiceLoad& load : serviceLoadBreakdown()) data.push_back(toJson(load));
    ctx.envelope(200, data, nullptr, "OK");
}

}  // namespace tamrel::runtimes
