#include "security/audit/audit_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tamrel::security {

std::string capList(const std::vector<std::string>& list, size_t limit) {
    if (list.size() <= limit) return fmt::format("{}", fmt::join(list, ", "));
    std::vector<std::string> kept(list.begin(), list.begin() + static_cast<long>(limit));
    kept.push_back(fmt::format("\u2026 +{} weitere", list.size() - limit));
    return fmt::format("{}", fmt::join(kept, ", "));
}

std::string modeEntry(std::string_view name, unsigned mode) {
    return fmt::format("{} ({:04o})", name, mode & 0777);
}

}  // namespace tamrel::security
