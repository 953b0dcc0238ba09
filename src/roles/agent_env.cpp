#include "roles/agent_env.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::roles {

namespace {

// One lock per file path for every read-change-write, so concurrent writers never write back a
// text that misses another's change.
KeyedLocks& envFileLocks() {
    static KeyedLocks locks;
    return locks;
}

Result<void> writeEnvFile(const std::string& path, std::string_view content) {
    // 0600 only for a file that vanished since it was read; an existing one keeps its mode and
    // owner.
    return fs::writeFile(path, content, {.mode = 0600, .keepExisting = true});
}

bool isLineOf(std::string_view line, std::string_view key) {
    return line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=';
}

// Every line of `key` replaced (or one appended), the rest kept in order; lines of any length,
// carriage returns dropped, each line closed by a line feed.
std::string rewriteLines(std::string_view content, std::string_view key, std::string_view value) {
    const std::string entry = fmt::format("{}={}\n", key, value);
    std::string out;
    out.reserve(content.size() + entry.size() + 1);
    bool seen = false;
    for (size_t pos = 0; pos < content.size();) {
        size_t nl = content.find('\n', pos);
        std::string_view line = content.substr(pos, nl - pos);
        pos = nl == std::string_view::npos ? content.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (isLineOf(line, key)) {
            out += entry;
            seen = true;
        } else {
            out.append(line).push_back('\n');
        }
    }
    if (!seen) out += entry;
    return out;
}

// The first line of `key` replaced, or the entry appended as one more element; joined again
// with line feeds exactly as split.
std::string replaceFirst(std::string_view content, std::string_view key, std::string_view value) {
    std::vector<std::string_view> parts = text::splitOn(content, '\n');
    const std::string entry = fmt::format("{}={}", key, value);
    bool replaced = false;
    for (std::string_view& part : parts) {
        if (isLineOf(part, key)) {
            part = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced) parts.push_back(entry);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(parts[i]);
    }
    return out;
}

// The line rewrite of one of the two keys role application records, with their log lines.
void recordKey(std::string_view key, std::string_view what, std::string_view value) {
    if (auto refused = envValueRefusal(value)) {
        logWarn(fmt::format("refusing to write agent.env {}", what), {{"error", *refused}});
        return;
    }
    auto guard = envFileLocks().lock(agentpaths::agentEnv());
    auto content = fs::readFile(agentpaths::agentEnv());
    if (!content) {
        logWarn(fmt::format("cannot read agent.env to update {}", what),
                {{"error", content.error()}});
        return;
    }
    if (auto written = writeEnvFile(agentpaths::agentEnv(), rewriteLines(*content, key, value));
        !written) {
        logWarn(fmt::format("failed to write agent.env {}", what), {{"error", written.error()}});
        return;
    }
    logInfo(fmt::format("agent.env {} updated", key), {{what, value}});
}

}  // namespace

std::optional<std::string> envValueRefusal(std::string_view value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return "value holds a line break or another control character";
        if (c == '\\') return "value holds a backslash";
    }
    std::string_view rest = text::trimSpace(value);
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'') &&
        rest.find(rest[0], 1) == std::string_view::npos) {
        return "value opens a quote it does not close";
    }
    return std::nullopt;
}

std::string envFileValue(std::string_view content, std::string_view key) {
    for (std::string_view line : text::splitOn(content, '\n')) {
        if (isLineOf(line, key)) return std::string(text::trimSpace(line.substr(key.size() + 1)));
    }
    return "";
}

std::string readAgentEnvKey(std::string_view key) {
    auto content = fs::readFile(agentpaths::agentEnv());
    return content ? envFileValue(*content, key) : "";
}

void updateAgentEnvKey(std::string_view key, std::string_view value) {
    if (auto refused = envValueRefusal(value)) {
        logWarn("refusing to write agent.env key", {{"key", key}, {"error", *refused}});
        return;
    }
    auto guard = envFileLocks().lock(agentpaths::agentEnv());
    auto content = fs::readFile(agentpaths::agentEnv());
    if (!content) return;
    (void)writeEnvFile(agentpaths::agentEnv(), replaceFirst(*content, key, value));
}

void updateAgentEnvRoles(std::string_view roles) {
    recordKey("SERVER_ROLES", "roles", roles);
}

void updateAgentEnvWebserver(std::string_view webserver) {
    recordKey("WEBSERVER", "webserver", webserver);
}

Result<bool> upsertEnvVar(const std::string& path, std::string_view key, std::string_view value) {
    if (auto refused = envValueRefusal(value)) {
        return fail(fmt::format("{}: {}", key, *refused), ErrorCode::invalidInput);
    }
    auto guard = envFileLocks().lock(path);
    auto content = fs::readFile(path);
    if (!content) return std::unexpected(content.error());
    if (envFileValue(*content, key) == value) return false;
    if (auto written = writeEnvFile(path, rewriteLines(*content, key, value)); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace tamrel::roles
