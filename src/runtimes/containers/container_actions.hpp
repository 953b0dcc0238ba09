#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/download/transfer_stop.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::runtimes {

// Each function runs podman as the customer (already checked) against the container of `role`
// ("" or "primary" for the primary one), until `stop` ends it. A podman command that cannot be
// prepared (no such account) or started is refused with 500, its error and an empty message.

// A "start", "stop" or "restart" of the container, or its "remove" (rm -f). Refusals: 400
// "invalid action" for any other action, before anything runs, and 500 with podman's words
// ("Aktion fehlgeschlagen") when it fails; logged when done.
struct ContainerAction {
    std::string user;
    std::string role;
    std::string action;
};
Outcome<void> controlContainer(const ContainerAction& request, const TransferStop& stop);

// The container as podman inspect shows it; `exists` false when podman knows no such container.
struct ContainerState {
    bool exists = false;
    std::string status;
    std::string health;  // "n/a" without a health check
    std::string since;
    bool gvisor = false;  // runs under runsc

    // The status route's keys; a container that does not exist is answered with "exists" alone.
    static constexpr auto fields() {
        using S = ContainerState;
        return std::tuple{field("exists", &S::exists), field("status", &S::status),
                          field("health", &S::health), field("since", &S::since),
                          field("gvisor", &S::gvisor)};
    }
};
Outcome<ContainerState> containerState(const std::string& user, const std::string& role,
                                       const TransferStop& stop);

// The container's last `lines` log lines, as podman printed them (both streams), also when it
// failed.
Outcome<std::string> containerLog(const std::string& user, const std::string& role, int lines,
                                  const TransferStop& stop);

// An image the customer has: its first name ("<none>" without one), size and creation time;
// numbers podman does not give as integers read as 0.
struct ContainerImage {
    std::string name;
    std::int64_t size = 0;
    std::int64_t created = 0;

    static constexpr auto fields() {
        using I = ContainerImage;
        return std::tuple{field("name", &I::name), field("size", &I::size),
                          field("created", &I::created)};
    }
};
// The customer's images; none when podman fails or prints no JSON array.
Outcome<std::vector<ContainerImage>> containerImages(const std::string& user,
                                                     const TransferStop& stop);

// Removes every image no container uses. Gives podman's trimmed output; refused with 500 and
// podman's words ("Prune fehlgeschlagen") when it fails.
Outcome<std::string> pruneContainerImages(const std::string& user, const TransferStop& stop);

}  // namespace tamrel::runtimes
