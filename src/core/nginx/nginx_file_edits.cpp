/*
 * Rewrites whole configuration files through their links, singly or as one group. For a group,
 * every path is resolved first, the resolved files are listed for applyChange, and the writes
 * happen inside the callback given to it, which reports whether anything changed.
 */
#include "core/nginx/nginx_file_edits.hpp"

#include <filesystem>
#include <system_error>

#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_change.hpp"

namespace tamrel::nginx {

namespace {

// The file behind `path`: the target of a link, else the path itself. Writes go there, so an
// atomic replacement never turns the link into a file of its own.
Result<std::string> fileBehindLink(const std::string& path) {
    std::error_code ec;
    // A missing path counts as no link and is returned as given, so a new file can be created
    // there.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    // A link whose target is missing fails here, because canonical needs an existing file.
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return failf("resolve {}: {}", path, ec.message());
    return target.string();
}

}  // namespace

Result<void> writeConfFile(const std::string& path, std::string_view text) {
    auto file = fileBehindLink(path);
    if (!file) return std::unexpected(file.error());
    return fs::writeFile(*file, text, {.mode = 0644, .keepExisting = true});
}

std::expected<EditsApplied, ServiceRefusal> applyFileEdits(
    const std::vector<FileEdit>& edits,
    const std::function<void(const std::string& path, const Error& error)>& writeFailed,
    const EditsAlso& also) {
    EditsApplied applied;
    Change plan{.reload = {.by = Reload::unit, .keepOnFailure = true}};
    std::vector<Result<std::string>> behind;
    for (const FileEdit& edit : edits) {
        // Failed resolutions are kept too, so behind[i] stays the partner of edits[i]; the
        // callback hands their error to writeFailed.
        behind.push_back(fileBehindLink(edit.path));
        if (behind.back()) plan.files.push_back(*behind.back());
    }
    plan.undoOwn = also.undo;
    auto made = applyChange(plan, [&]() -> Result<ChangeMade> {
        const bool alsoChanged = also.apply && also.apply();
        for (size_t i = 0; i < edits.size(); ++i) {
            Result<void> written = behind[i] ? fs::writeFile(*behind[i], edits[i].text,
                                                             {.mode = 0644, .keepExisting = true})
                                             : Result<void>(std::unexpected(behind[i].error()));
            if (!written) {
                writeFailed(edits[i].path, written.error());
                continue;
            }
            applied.written.push_back(edits[i].path);
        }
        // If one of two writes fails, the answer is still written; it is nothing only when no path
        // was written and also.apply changed nothing.
        return applied.written.empty() && !alsoChanged ? ChangeMade::nothing : ChangeMade::written;
    });
    if (!made) return std::unexpected(std::move(made.error()));
    applied.failedReload = std::move(made->failedReload);
    return applied;
}

}  // namespace tamrel::nginx
