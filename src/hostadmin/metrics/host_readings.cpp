/*
 * Converts the kernel's /proc texts and df's output into plain figures. Each source has a parser
 * that works on text alone and a thin reader that fetches the text and passes read errors on,
 * except for uptime, where an error becomes 0. The parsers share the helpers below, which turn an
 * unreadable number into 0, so a single bad field does not discard the whole reading.
 */
#include "hostadmin/metrics/host_readings.hpp"

#include <chrono>
#include <map>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/decimal.hpp"
#include "core/text/split.hpp"

namespace tamrel::hostadmin {

namespace {

using namespace std::chrono_literals;

// df can hang on a network filesystem whose server is gone.
constexpr auto dfTimeout = 30s;

constexpr std::string_view space = " \t\n\r\v\f";

// Returns a literal 0 on failure, so nothing the parser may have left in value gets out.
std::int64_t wholeOr0(std::string_view field) {
    std::int64_t value = 0;
    return text::parseDecimal(field, value) ? value : 0;
}

double realOr0(std::string_view field) {
    double value = 0;
    return text::parseReal(field, value) ? value : 0;
}

// The guard avoids a division by zero, for instance for a filesystem of size 0 or a missing
// MemTotal.
double percentOf(std::int64_t part, std::int64_t total) {
    return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100 : 0;
}

std::int64_t sum(const CPUReading& r) {
    return r.user + r.nice + r.system + r.idle + r.iowait + r.irq + r.softirq;
}

}  // namespace

Result<CPUReading> cpuReadingOf(std::string_view procStat) {
    for (std::string_view line : text::splitOn(procStat, '\n')) {
        // The trailing space keeps out the per-core lines "cpu0", "cpu1" and so on.
        if (!line.starts_with("cpu ")) continue;
        std::vector<std::string_view> f = text::splitFields(line, space);
        // Field 0 is the word "cpu" itself, so seven counters need eight fields.
        if (f.size() < 8) return fail("unexpected /proc/stat format");
        return CPUReading{.user = wholeOr0(f[1]),
                          .nice = wholeOr0(f[2]),
                          .system = wholeOr0(f[3]),
                          .idle = wholeOr0(f[4]),
                          .iowait = wholeOr0(f[5]),
                          .irq = wholeOr0(f[6]),
                          .softirq = wholeOr0(f[7])};
    }
    return fail("cpu line not found in /proc/stat");
}

Result<CPUReading> parseCPUStat() {
    auto stat = fs::readFile("/proc/stat");
    if (!stat) return std::unexpected(stat.error());
    return cpuReadingOf(*stat);
}

// The counters only grow in normal running, so the difference covers just the window. If the sum
// goes from 1000 to 1200 and idle plus iowait from 800 to 950, then 50 of 200 ticks were busy,
// which gives 25.
double cpuUsageBetween(const CPUReading& first, const CPUReading& second) {
    const std::int64_t total = sum(second) - sum(first);
    if (total == 0) return 0;
    const std::int64_t idle = (second.idle + second.iowait) - (first.idle + first.iowait);
    return static_cast<double>(total - idle) / static_cast<double>(total) * 100;
}

MemMetrics memMetricsOf(std::string_view procMeminfo) {
    // The keys are views into procMeminfo, which is fine as the map does not outlive this call.
    std::map<std::string_view, std::int64_t> kB;
    for (std::string_view line : text::splitOn(procMeminfo, '\n')) {
        std::vector<std::string_view> f = text::splitFields(line, space);
        if (f.size() < 2) continue;
        std::string_view key = f[0];
        // "MemTotal:" is stored as "MemTotal", the form the lookups below use.
        if (key.ends_with(':')) key.remove_suffix(1);
        std::int64_t bytes = 0;
        // A figure too large for bytes counts 0, as one that does not parse.
        if (__builtin_mul_overflow(wholeOr0(f[1]), 1024, &bytes)) bytes = 0;
        kB[key] = bytes;
    }
    auto bytes = [&](std::string_view key) {
        auto found = kB.find(key);
        return found == kB.end() ? std::int64_t{0} : found->second;
    };
    MemMetrics mem{.Total = bytes("MemTotal"),
                   .Free = bytes("MemFree"),
                   .Buffers = bytes("Buffers"),
                   .Cached = bytes("Cached") + bytes("SReclaimable")};
    // With 8000 in total, 2000 free, 500 in buffers and 3500 cached, 2000 are used and UsagePct is
    // 25.
    mem.Used = mem.Total - mem.Free - mem.Buffers - mem.Cached;
    if (mem.Used < 0) mem.Used = 0;
    mem.UsagePct = percentOf(mem.Used, mem.Total);
    return mem;
}

// Only a read error is reported; text without the expected keys gives zeros.
Result<MemMetrics> readMemInfo() {
    auto meminfo = fs::readFile("/proc/meminfo");
    if (!meminfo) return std::unexpected(meminfo.error());
    return memMetricsOf(*meminfo);
}

std::vector<DiskMetric> diskMetricsOf(std::string_view dfOutput) {
    std::vector<DiskMetric> disks;
    std::vector<std::string_view> lines = text::splitOn(dfOutput, '\n');
    // Starts at 1 to pass over df's title line.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string_view> f = text::splitFields(lines[i], space);
        if (f.size() < 5) continue;
        DiskMetric disk{.Device = std::string(f[0]),
                        .MountPoint = std::string(f[1]),
                        .Total = wholeOr0(f[2]),
                        .Used = wholeOr0(f[3]),
                        .Free = wholeOr0(f[4])};
        // Measured against the full size. For size 100, used 40 and avail 55 this gives 40, while
        // df's own Use% divides by used plus avail and shows 43.
        disk.UsagePct = percentOf(disk.Used, disk.Total);
        disks.push_back(std::move(disk));
    }
    return disks;
}

Result<std::vector<DiskMetric>> readDiskUsage(std::stop_token stop) {
    // The order of the --output columns must match the field indexes in diskMetricsOf, and -B1
    // makes the sizes bytes.
    exec::CheckedRun df =
        exec::runChecked({"df", "-B1", "--output=source,target,size,used,avail", "-x", "tmpfs",
                          "-x", "devtmpfs", "-x", "squashfs", "-x", "overlay"},
                         {.deadline = std::chrono::steady_clock::now() + dfTimeout, .stop = stop});
    if (!df.ok()) return wrap("df failed", df.error());
    return diskMetricsOf(df.result.out);
}

Result<LoadMetrics> loadMetricsOf(std::string_view procLoadavg) {
    std::vector<std::string_view> f = text::splitFields(procLoadavg, space);
    if (f.size() < 3) return fail("unexpected /proc/loadavg format");
    return LoadMetrics{.Load1 = realOr0(f[0]), .Load5 = realOr0(f[1]), .Load15 = realOr0(f[2])};
}

Result<LoadMetrics> readLoadAvg() {
    auto loadavg = fs::readFile("/proc/loadavg");
    if (!loadavg) return std::unexpected(loadavg.error());
    return loadMetricsOf(*loadavg);
}

std::int64_t uptimeOf(std::string_view procUptime) {
    std::vector<std::string_view> f = text::splitFields(procUptime, space);
    if (f.empty()) return 0;
    // "12345.67 54321.00" gives 12345. The range test below is written negated so that NaN, which
    // fails every comparison, also returns 0 and never reaches the cast.
    double seconds = realOr0(f[0]);
    // Truncated toward zero; a figure beyond what the result holds is no uptime.
    if (!(seconds > -9.2e18 && seconds < 9.2e18)) return 0;
    return static_cast<std::int64_t>(seconds);
}

std::int64_t readUptime() {
    auto uptime = fs::readFile("/proc/uptime");
    return uptime ? uptimeOf(*uptime) : 0;
}

}  // namespace tamrel::hostadmin
