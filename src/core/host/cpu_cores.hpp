#pragma once

#include <string_view>

namespace tamrel::host {

// The number of lines of a /proc/cpuinfo text that begin with "processor", at least 1. Counting
// stops at a line longer than 64 KiB.
int countProcessors(std::string_view cpuinfo);

// The number of processors of this host, at least 1.
int cpuCores();

}  // namespace tamrel::host
