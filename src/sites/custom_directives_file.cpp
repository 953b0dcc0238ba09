/*
 * Keeps each customer's own nginx directives in one file and replaces them through a configuration
 * transaction. saveCustomDirectives first makes sure there is a file to go back to, then lets
 * applyNginxChange run the write. A failure is sorted into write, test or reload by what the
 * closure recorded and how the error text begins.
 */
#include "sites/custom_directives_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::sites {

namespace {

constexpr const char* customDirectivesDir = "/etc/nginx/custom.d";

}  // namespace

std::string customDirectivesPath(std::string_view user) {
    return fmt::format("{}/{}.conf", customDirectivesDir, user);
}

std::string readCustomDirectives(std::string_view user) {
    auto content = fs::readFile(customDirectivesPath(user));
    // Any failure to read gives an empty string, so a caller cannot tell a missing file from an
    // empty one.
    return content ? std::move(*content) : std::string();
}

std::expected<void, DirectivesSaveFailure> saveCustomDirectives(const std::string& user,
                                                                std::string_view content) {
    const std::string path = customDirectivesPath(user);
    const fs::WriteOptions options{.mode = 0644, .keepExisting = true};
    // The chmod gives a directory made here its full mode whatever the umask; one that exists
    // already keeps its own.
    if (::mkdir(customDirectivesDir, 0755) == 0) ::chmod(customDirectivesDir, 0755);
    // A missing file is made empty first: the transaction then puts back an empty file, which
    // the vhosts' include line can still load, rather than nothing.
    struct stat st {};
    // lstat looks at the entry itself, so even a link to nowhere counts as present.
    if (::lstat(path.c_str(), &st) != 0) {
        if (auto made = fs::writeFile(path, "", options); !made) {
            return std::unexpected(DirectivesSaveFailure{DirectivesSaveStep::write, made.error()});
        }
    }
    const std::string label = "custom directives " + user;
    bool written = false;
    auto applied = applyNginxChange(label,
                                    [&]() -> Result<void> {
                                        auto ok = fs::writeFile(path, content, options);
                                        // If this is still false after a failure, the write failed
                                        // or never ran; both are reported as the write step.
                                        written = ok.has_value();
                                        return ok;
                                    },
                                    {path});
    if (applied) return {};
    const std::string& text = applied.error().text();
    DirectivesSaveStep step = DirectivesSaveStep::reload;
    if (!written) {
        step = DirectivesSaveStep::write;
    } else if (text.starts_with(fmt::format("nginx {}: validation failed", label)) ||
               text.starts_with(fmt::format("apache {}: validation failed", label))) {
        // For the user anna the text begins "nginx custom directives anna: validation failed". If
        // the transaction's wording changes, these prefixes must follow, or a failed test is
        // reported as a failed reload.
        step = DirectivesSaveStep::test;
    }
    // A failed write answers with the write's own error, not the transaction's wrapping.
    const Error* cause = applied.error().cause();
    const Error& error = step == DirectivesSaveStep::write && cause ? *cause : applied.error();
    return std::unexpected(DirectivesSaveFailure{step, error});
}

}  // namespace tamrel::sites
