#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The environment of the agent's own service (agentpaths::agentEnv()): one KEY=value a line,
// values raw (no quoting, escaping or comments of ours). The agent never creates it. Every writer
// of one file takes the same lock for its read-change-write, and writes the new text aside and
// renames it into place with the file's mode and owner, so a crash leaves the old file or the new
// one whole.

// Why `value` must not be written to the file, or nothing. The service manager reads the file
// too: a control character (a line break above all) would start a line of its own, a backslash
// escapes what follows it or joins the next line, and a quote that opens the value without
// closing it reads on over the next lines; each could set or swallow other keys.
std::optional<std::string> envValueRefusal(std::string_view value);

// The trimmed value of the first line of `content` that begins with `key` and "=", or "" when
// no line matches.
std::string envFileValue(std::string_view content, std::string_view key);

// envFileValue of the agent's environment file, or "" when it cannot be read.
std::string readAgentEnvKey(std::string_view key);

// Replaces the first line of `key` (later ones stay), or appends one; the other lines keep their
// bytes, carriage returns included. Silent: a file that cannot be read or written stays as it
// was. A refused value is only logged by key, as it may be a secret.
void updateAgentEnvKey(std::string_view key, std::string_view value);

// Rewrite every SERVER_ROLES or WEBSERVER line (one is appended when there is none); the result
// has plain line feeds and ends with one. Each logs its failure as a warning and its success.
void updateAgentEnvRoles(std::string_view roles);
void updateAgentEnvWebserver(std::string_view webserver);

// Rewrites the lines of `key` in the file at `path` as updateAgentEnvRoles does when the value
// of its first line differs from `value` (a missing key reads as ""). True when it wrote.
// Errors: the read or write error, or the refusal (ErrorCode::invalidInput).
Result<bool> upsertEnvVar(const std::string& path, std::string_view key, std::string_view value);

}  // namespace tamrel::roles
