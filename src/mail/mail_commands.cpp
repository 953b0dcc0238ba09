/*
 * Runs the mail command-line tools and turns a failed run into an error that names the step.
 */
#include "mail/mail_commands.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"

namespace tamrel::mail {

namespace {

Result<void> runStep(std::string_view step, std::vector<std::string> argv) {
    auto run = exec::runChecked(std::move(argv));
    if (run.ok()) return {};
    return std::unexpected(run.errorAs(step));
}

}  // namespace

Result<std::string> generateDovecotHash(std::string_view password) {
    // Without a password argument doveadm pw asks for the password and then for a repeat, so each
    // line answers one prompt.
    std::string input = fmt::format("{}\n{}\n", password, password);
    auto run = exec::runChecked({"doveadm", "pw", "-s", "SHA512-CRYPT"}, {.input = input});
    if (!run.ok()) return std::unexpected(run.errorAs("doveadm pw"));
    return std::string(run.output());
}

Result<void> runPostmap(const std::string& path) {
    return runStep(fmt::format("postmap {}", path), {"postmap", path});
}

Result<void> runDovecotReload() {
    return runStep("dovecot reload", {"dovecot", "reload"});
}

}  // namespace tamrel::mail
