#pragma once

#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "backup/restic_env.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// One snapshot as restic's JSON listing prints it and as the agent answers it; restic's other
// keys are dropped.
struct ResticSnapshot {
    std::string ID;
    std::string Time;  // restic's time text, unchanged
    std::string Hostname;
    std::vector<std::string> Tags;
    std::vector<std::string> Paths;

    static constexpr auto fields() {
        using R = ResticSnapshot;
        return std::tuple{
            field("id", &R::ID),
            field("time", &R::Time),
            field("hostname", &R::Hostname).domain(),
            field("tags", &R::Tags),
            field("paths", &R::Paths),
        };
    }
};

// The snapshots of the repository, without taking or waiting for its lock. A location without a
// repository has none. Failures: "restic snapshots: <restic's error output>", "parse snapshots:
// <reason>".
Result<std::vector<ResticSnapshot>> listResticSnapshots(std::stop_token stop, const ResticEnv& env);

// restic's JSON snapshot listing read into records; empty output is an empty list.
Result<std::vector<ResticSnapshot>> parseSnapshots(std::string_view listing);

}  // namespace tamrel::backup
