#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sites {

// The file of "app-<user>.service" (systemd::appServiceName) in systemd::unitDir().
std::string appServiceUnitPath(std::string_view user);
// agentpaths::appEnvFile(user): the environment file of the customer's application.
std::string appEnvFilePath(std::string_view user);

// The unit text of a customer's application: it runs `execStart` (an ExecStart= value from
// execStartLine) as the customer, in the customer's slice, in `documentRoot`, with PORT,
// NODE_ENV, the PATH of `runtimeDirs` (when not empty) and the customer's environment file.
std::string renderAppServiceUnit(std::string_view user, std::string_view documentRoot,
                                 std::string_view execStart, std::int64_t port,
                                 std::string_view runtimeDirs);

// Writes the environment file and the unit of the customer's Node.js or Python application,
// reloads systemd, enables and starts it. A command without "/" in its first word runs from the
// application's runtime (the managed Node.js major for "nodejs", the document root's .venv for
// "python"). Every value that reaches the unit is checked first: the user name, the document root
// (absolute, [A-Za-z0-9._@+/-]), the port (1 to 65535), the command (see execStartLine).
// Failures: those checks, "app command / document root must not contain newlines", the errors of
// writeAppEnvFile, "write app service unit: …", "systemctl daemon-reload: <why>: <output>",
// "systemctl enable --now <unit>: <why>: <output>". What was written before a failure stays.
Result<void> createAppService(const std::string& user, const std::string& documentRoot,
                              const std::string& appType, const std::string& command,
                              std::int64_t port, std::string_view env,
                              const std::string& runtimeVersion);

// Stops, disables and removes the customer's application unit, if there is one; every failure is
// a warning. The environment file stays.
void removeAppService(const std::string& user);

}  // namespace tamrel::sites
