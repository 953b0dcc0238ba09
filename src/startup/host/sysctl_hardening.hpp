#pragma once

#include <string_view>

namespace tamrel::startup {

extern const std::string_view sysctlHardeningText;

// Keeps the kernel hardening drop-in equal to sysctlHardeningText byte for byte and applies it
// with "sysctl --system" when it had to be written; a current drop-in is not applied again (the
// kernel reads it at boot). A failed write or apply is logged and the step ends.
void ensureSysctlHardening();

}  // namespace tamrel::startup
