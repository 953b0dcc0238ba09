#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::runtimes {

// The PHP branches whose shared pools the status and the teardown of a site look at.
inline constexpr std::array<std::string_view, 5> sharedPoolBranches = {"8.0", "8.1", "8.2", "8.3",
                                                                       "8.4"};

// The branches a reconfiguration sweeps for pool files the customer no longer uses.
inline constexpr std::array<std::string_view, 7> sweptPoolBranches = {"7.4", "8.0", "8.1", "8.2",
                                                                      "8.3", "8.4", "8.5"};

// A customer's pool file in a shared pool directory: "<poolDir>/<user>.conf".
inline std::string poolFilePath(std::string_view poolDir, std::string_view user) {
    return std::string(poolDir).append("/").append(user).append(".conf");
}

// The customer's pool file in the pool directory of the branch.
inline std::string sharedPoolPath(const Config& cfg, std::string_view version,
                                  std::string_view user) {
    return poolFilePath(cfg.phpfpmPoolDir(version), user);
}

}  // namespace tamrel::runtimes
