/*
 * Counts processors by scanning the kernel's cpuinfo text, and falls back to 1 when it cannot be
 * read.
 */
#include "core/host/cpu_cores.hpp"

#include "core/fs/read_file.hpp"

namespace tamrel::host {

int countProcessors(std::string_view cpuinfo) {
    constexpr size_t maxLineLength = 64 * 1024;
    int count = 0;
    while (!cpuinfo.empty()) {
        size_t newline = cpuinfo.find('\n');
        std::string_view line = cpuinfo.substr(0, newline);
        if (line.size() >= maxLineLength) break;
        if (line.starts_with("processor")) ++count;
        // Needed for a last line without a newline: npos + 1 wraps to 0 and the loop would never
        // advance.
        if (newline == std::string_view::npos) break;
        cpuinfo.remove_prefix(newline + 1);
    }
    return count > 0 ? count : 1;
}

int cpuCores() {
    auto cpuinfo = fs::readFile("/proc/cpuinfo");
    return cpuinfo ? countProcessors(*cpuinfo) : 1;
}

}  // namespace tamrel::host
