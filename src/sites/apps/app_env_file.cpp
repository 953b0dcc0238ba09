/*
 * Turns the free text of a customer's environment settings into a file systemd can read.
 * writeAppEnvFile has renderAppEnvFile build the whole text, which puts each value through
 * staysOnItsLine, and then writes it in one atomic step. A line that cannot be used is dropped and
 * does not fail the call; only making the directory and writing the file can.
 */
#include "sites/apps/app_env_file.hpp"

#include <filesystem>

#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sites {

namespace {

// Whether systemd's environment-file reader ends this value on its own line: it reads quotes
// that open a value and backslashes, and goes on past the line end inside an open quote or after
// a final backslash.
bool staysOnItsLine(std::string_view value) {
    enum { pre, plain, plainEscape, single, dbl, dblEscape } state = pre;
    for (char c : value) {
        switch (state) {
            case pre:
                if (c == ' ' || c == '\t') break;
                state = c == '\'' ? single : c == '"' ? dbl : c == '\\' ? plainEscape : plain;
                break;
            case plain:
                if (c == '\\') state = plainEscape;
                break;
            case plainEscape:
                state = plain;
                break;
            case single:
                if (c == '\'') state = pre;
                break;
            case dbl:
                if (c == '"') state = pre;
                if (c == '\\') state = dblEscape;
                break;
            case dblEscape:
                state = dbl;
                break;
        }
    }
    return state == pre || state == plain;
}

}  // namespace

std::string renderAppEnvFile(std::string_view text) {
    std::string out = "# Managed by tamrel Sitedesk — app environment\n";
    while (!text.empty()) {
        size_t end = std::min(text.find('\n'), text.size());
        std::string_view piece = text::trimSpace(text.substr(0, end));
        // The min covers a last line without a line feed: for "B=2" end is 3, and 3 characters are
        // removed, not 4.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (piece.empty() || piece.starts_with('#')) continue;
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = text::trimSpace(piece.substr(0, eq));
        if (!patterns::matches(patterns::envVarNamePattern(), key)) continue;
        std::string value;
        for (char c : piece.substr(eq + 1)) {
            // A carriage return inside the value goes before the check, so staysOnItsLine judges
            // exactly the characters that are written.
            if (c != '\r' && c != '\n') value += c;
        }
        if (!staysOnItsLine(value)) {
            logWarn("app env: line skipped, its value would run into the next line",
                    {{"key", key}});
            continue;
        }
        out.append(key).append("=").append(value).append("\n");
    }
    return out;
}

Result<void> writeAppEnvFile(const std::string& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return wrap("mkdir app env dir", Error(ec.message()));
        // Only a directory made here gets this mode; one that exists already keeps its own.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        if (ec) return wrap("mkdir app env dir", Error(ec.message()));
    }
    if (auto ok = fs::writeFileAtomic(path, renderAppEnvFile(text), 0600); !ok) {
        bool renaming = ok.error().text().starts_with("rename ");
        return wrap(renaming ? "rename app env file" : "write app env file", ok.error());
    }
    return {};
}

}  // namespace tamrel::sites
