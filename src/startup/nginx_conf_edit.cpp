/*
 * Text insertion into the blocks of nginx.conf, and the writing of the result to disk. The
 * insertions work on a copy and return it, so nothing reaches the disk until one of the write
 * functions is called.
 */
#include "startup/nginx_conf_edit.hpp"

#include <re2/re2.h>

#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "startup/vhost_files.hpp"

namespace tamrel::startup {

namespace {

// The block must start in the first column, and the whole opening line is captured so that it can
// be put back unchanged.
const patterns::FixedPattern eventsLine(R"((?m)^(events\s*\{[^\n]*)$)");
const patterns::FixedPattern httpLine(R"((?m)^(http\s*\{[^\n]*)$)");

std::string injectAfter(const RE2& blockLine, const std::string& text, std::string_view line) {
    std::string out = text;
    // A backslash of the line must reach the text as it is, not as a group reference.
    std::string rewrite = "\\1\n";
    for (char c : line) {
        if (c == '\\') rewrite += '\\';
        rewrite += c;
    }
    RE2::GlobalReplace(&out, blockLine, rewrite);
    return out;
}

}  // namespace

std::string injectIntoEvents(const std::string& text, std::string_view line) {
    return injectAfter(eventsLine, text, line);
}

std::string injectIntoHTTP(const std::string& text, std::string_view line) {
    return injectAfter(httpLine, text, line);
}

Result<void> writeNginxConf(const std::string& text) {
    // Finds the real file first, so that a linked nginx.conf stays a link.
    auto file = fileBehindLink(nginx::mainConf());
    if (!file) return std::unexpected(file.error());
    return fs::writeFile(*file, text, {.mode = 0644, .keepExisting = true});
}

Result<void> writeNginxConfWithBackup(const std::string& previous, const std::string& updated) {
    // The backup comes first; if it cannot be written, nginx.conf is left untouched.
    if (auto saved = fs::writeFile(nginx::mainConfBackup(), previous, {.mode = 0644}); !saved) {
        return saved;
    }
    return writeNginxConf(updated);
}

}  // namespace tamrel::startup
