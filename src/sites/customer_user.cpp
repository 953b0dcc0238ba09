#include "sites/customer_user.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"
#include "core/log/log.hpp"
#include "runtimes/container_user.hpp"
#include "runtimes/managed_customer.hpp"
#include "runtimes/subid.hpp"

namespace tamrel {

namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::optional<Error> failure;
    std::string stderrText;
};

Outcome runCapturingStderr(const std::vector<std::string>& argv) {
    auto run = exec::run(argv, {.capture = exec::Capture::stderrOnly});
    if (!run) return {run.error(), {}};
    std::string err(trimSpace(run->err));
    if (!run->ok()) return {run->failure(), std::move(err)};
    return {std::nullopt, std::move(err)};
}

}  // namespace

Result<void> createLinuxUser(const std::string& user, const std::string& home, bool ssh,
                             std::string_view webRoot) {
    auto managed = requireManagedCustomer(user, webRoot, MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    if (managed->has_value()) {
        if (auto ok = ensureSubIDs(user); !ok) {
            logWarn("subid: ensure for existing user failed",
                    {{"user", user}, {"error", ok.error()}});
        }
        return {};
    }
    if (std::string expected = managedCustomerHome(webRoot, user); home != expected) {
        return failf("home {} of {} must be {}", home, user, expected);
    }
    auto added = runCapturingStderr(
        {"useradd", "-r", "-s", ssh ? "/bin/bash" : "/bin/false", "-m", "-d", home, user});
    if (added.failure) {
        return wrapf(*added.failure, "useradd {0}: {2}: {1}", user, added.stderrText);
    }
    if (auto ok = ensureSubIDs(user); !ok) {
        logWarn("subid: ensure for new user failed", {{"user", user}, {"error", ok.error()}});
    }
    return {};
}

Result<void> deleteLinuxUser(const std::string& user, std::string_view webRoot) {
    auto managed = requireManagedCustomer(user, webRoot, MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    cleanupContainerUser(user);
    (void)exec::run({"pkill", "-9", "-u", user}, {.capture = exec::Capture::none});
    std::this_thread::sleep_for(500ms);
    auto removed = runCapturingStderr({"userdel", "-rf", user});
    if (removed.failure && removed.stderrText.find("does not exist") == std::string::npos) {
        return wrapf(*removed.failure, "userdel -rf {0}: {2}: {1}", user, removed.stderrText);
    }
    releaseSubIDs(user);
    return {};
}

Result<void> chownDir(const std::string& path, const std::string& owner, const std::string& group) {
    std::string ownership = owner + ":" + group;
    auto changed = runCapturingStderr({"chown", "-R", "--", ownership, path});
    if (changed.failure) {
        return wrapf(*changed.failure, "chown -R {0} {1}: {3}: {2}", ownership, path,
                     changed.stderrText);
    }
    return {};
}

Result<void> chmodDir(const std::string& path, const std::string& mode) {
    auto changed = runCapturingStderr({"chmod", "--", mode, path});
    if (changed.failure) {
        return wrapf(*changed.failure, "chmod {0} {1}: {3}: {2}", mode, path, changed.stderrText);
    }
    return {};
}

}  // namespace tamrel
