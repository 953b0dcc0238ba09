#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tamrel::security {

// The host as one audit sees it: its read-only queries, bounded and ended when the request is,
// and the two configuration dumps that several checks read, each taken once per audit.
class AuditProbes {
  public:
    explicit AuditProbes(std::stop_token stop) : stop_(std::move(stop)) {}

    // The trimmed standard output of the query, or "" when it fails (logged).
    std::string output(std::vector<std::string> argv) const;

    // True when the program is found on the agent's search path.
    static bool onPath(const std::string& program);

    // "sshd -T" and "nginx -T", trimmed; "" when the program fails or is missing.
    const std::string& sshdDump();
    const std::string& nginxDump();

  private:
    std::stop_token stop_;
    std::optional<std::string> sshdDump_;
    std::optional<std::string> nginxDump_;
};

}  // namespace tamrel::security
