/*
 * Controls a customer's container and reports its state, log and images by running podman as that
 * customer. Each function builds an argument list, sends it through the local podman helper and
 * then interprets the result. There are two levels of failure: a command that never ran is passed
 * on as the helper's refusal, while a command that ran and failed is an error for actions and
 * pruning, but an ordinary answer for the state, log and image queries.
 */
#include "runtimes/containers/container_actions.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/containers/container_podman.hpp"

namespace tamrel::runtimes {

namespace {

// Four fields joined by bars, in the order containerState splits them. The condition is needed
// because a container without a health check has no Health to read a status from.
constexpr const char* statusFormat =
    "{{.State.Status}}|{{if .State.Health}}{{.State.Health.Status}}{{else}}n/a{{end}}|"
    "{{.State.StartedAt}}|{{.OCIRuntime}}";

// podman's run, or the refusal of a command that could not be prepared or started.
Outcome<exec::RunResult> podman(const TransferStop& stop, const std::string& user,
                                const std::vector<std::string>& args, exec::Capture capture) {
    auto ran = runPodman(stop, user, args, capture);
    if (!ran) return refuse(500, ran.error().text(), "");
    return std::move(*ran);
}

// A fraction such as 1.5, a quoted "12" or null all give 0 and raise no type error.
std::int64_t integerOr0(const Json& value) {
    return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

}  // namespace

Outcome<void> controlContainer(const ContainerAction& request, const TransferStop& stop) {
    std::string name = containerName(request.user, request.role);
    std::vector<std::string> args;
    if (request.action == "start" || request.action == "stop" || request.action == "restart") {
        args = {request.action, name};
    } else if (request.action == "remove") {
        // The -f lets a running container be removed without stopping it first.
        args = {"rm", "-f", name};
    } else {
        return refuse(400, "invalid action", "");
    }
    auto ran = podman(stop, request.user, args, exec::Capture::combined);
    if (!ran) return std::unexpected(ran.error());
    if (!ran->ok()) return refuse(500, podmanFailure(*ran), "Aktion fehlgeschlagen");
    logInfo("container: action",
            {{"user", request.user}, {"name", name}, {"action", request.action}});
    return {};
}

Outcome<ContainerState> containerState(const std::string& user, const std::string& role,
                                       const TransferStop& stop) {
    auto ran = podman(stop, user, {"inspect", "-f", statusFormat, containerName(user, role)},
                      exec::Capture::separate);
    if (!ran) return std::unexpected(ran.error());
    // Every failing inspect lands here, whatever podman's reason was, and reads as a container
    // that does not exist.
    if (!ran->ok()) return ContainerState{};
    std::string_view rest = text::trimSpace(ran->out);
    std::vector<std::string> parts;
    // Splits off at most three fields and leaves the rest whole: "running|n/a|<time>|runsc"
    // becomes "running", "n/a", "<time>" and, after the loop, "runsc".
    while (parts.size() < 3) {
        size_t bar = rest.find('|');
        if (bar == std::string_view::npos) break;
        parts.emplace_back(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
    }
    parts.emplace_back(rest);
    // Pads short output so that the indexes below stay valid: a lone "running" gives a status and
    // three empty texts.
    parts.resize(4);
    // The runtime is searched for "runsc" and not compared with it, so a path or a longer name
    // that contains it counts too.
    return ContainerState{.exists = true,
                          .status = parts[0],
                          .health = parts[1],
                          .since = parts[2],
                          .gvisor = parts[3].find("runsc") != std::string::npos};
}

Outcome<std::string> containerLog(const std::string& user, const std::string& role, int lines,
                                  const TransferStop& stop) {
    auto ran =
        podman(stop, user, {"logs", "--tail", std::to_string(lines), containerName(user, role)},
               exec::Capture::combined);
    if (!ran) return std::unexpected(ran.error());
    return std::move(ran->out);
}

Outcome<std::vector<ContainerImage>> containerImages(const std::string& user,
                                                     const TransferStop& stop) {
    auto ran = podman(stop, user, {"images", "--format", "json"}, exec::Capture::separate);
    if (!ran) return std::unexpected(ran.error());
    std::vector<ContainerImage> images;
    // A failed command becomes a null value and broken JSON a discarded one. Neither is an array,
    // so both end as an empty list.
    Json listed = ran->ok() ? Json::parse(ran->out, nullptr, false) : Json();
    if (!listed.is_array()) return images;
    for (const Json& entry : listed) {
        if (!entry.is_object()) continue;
        // The default covers a missing key only. "Names" may still be null, which is why its type
        // is tested below.
        Json names = entry.value("Names", Json::array());
        images.push_back({.name = names.is_array() && !names.empty() && names[0].is_string()
                                      ? names[0].get<std::string>()
                                      : "<none>",
                          .size = integerOr0(entry.value("Size", Json(0))),
                          .created = integerOr0(entry.value("Created", Json(0)))});
    }
    return images;
}

Outcome<std::string> pruneContainerImages(const std::string& user, const TransferStop& stop) {
    // The -a includes unused images that still have a name, and the -f skips the confirmation,
    // which nobody could answer here.
    auto ran = podman(stop, user, {"image", "prune", "-a", "-f"}, exec::Capture::combined);
    if (!ran) return std::unexpected(ran.error());
    if (!ran->ok()) return refuse(500, podmanFailure(*ran), "Prune fehlgeschlagen");
    return std::string(text::trimSpace(ran->out));
}

}  // namespace tamrel::runtimes
