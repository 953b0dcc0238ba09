/*
 * Makes sure FUSE's settings hold an active "user_allow_other" line. The new text is worked out
 * purely in memory, and the file is written only if that text differs or the file could not be
 * read.
 */
#include "ftp/master_views/fuse_conf.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::ftp {

namespace {

constexpr std::string_view setting = "user_allow_other";

}  // namespace

std::string withUserAllowOther(std::string_view conf) {
    std::vector<std::string_view> lines = text::splitOn(conf, '\n');
    int commented = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = text::trimSpace(lines[i]);
        if (line == setting) return std::string(conf);
        // Matches "#user_allow_other" and "# user_allow_other", but not a sentence that mentions
        // the setting. The scan goes on after a match, because an active line further down means
        // nothing has to change.
        if (commented < 0 && line.starts_with('#') && text::trimSpace(line.substr(1)) == setting) {
            commented = static_cast<int>(i);
        }
    }
    std::string out;
    if (commented < 0) {
        out = conf;
        // Without this newline, a last line "a" would become "auser_allow_other".
        if (!out.empty() && !out.ends_with('\n')) out += '\n';
        out += fmt::format("{}\n", setting);
        return out;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += static_cast<int>(i) == commented ? setting : lines[i];
    }
    return out;
}

Result<void> ensureFuseUserAllowOther(const std::string& path) {
    auto current = fs::readFile(path);
    std::string before = current ? *current : std::string();
    std::string after = withUserAllowOther(before);
    if (current && after == before) return {};
    if (auto written = fs::writeFile(path, after, {.mode = 0644}); !written) {
        return wrap(fmt::format("write {}", path), written.error());
    }
    return {};
}

}  // namespace tamrel::ftp
