#include "core/mariadb/mariadb_version.hpp"

#include <optional>

#include "core/exec/checked_run.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

namespace {

// The text after the first `marker` up to the first `stop` (or the end), trimmed; nothing when
// `marker` is absent.
std::optional<std::string_view> after(std::string_view text, std::string_view marker, char stop) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    return text::trimSpace(rest.substr(0, rest.find(stop)));
}

}  // namespace

std::string mariaDBVersionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    if (auto v = after(text, "Distrib ", ',')) return std::string(*v);
    if (auto v = after(text, "from ", ',')) return std::string(*v);
    return std::string(text);
}

std::string parseMariaDBVersion() {
    return mariaDBVersionFromOutput(exec::runChecked({"mysql", "--version"}).outputOrWarn());
}

}  // namespace tamrel::host
