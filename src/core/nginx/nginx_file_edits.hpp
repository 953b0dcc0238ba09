#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::nginx {

// One nginx file a change rewrites whole, and the text it is to have.
struct FileEdit {
    std::string path;
    std::string text;
};

// Writes `text` to the nginx file at `path` whole, aside and renamed: through a link the file
// behind it is written and the link stays; the file keeps its mode and owner (a new one gets
// 0644).
Result<void> writeConfFile(const std::string& path, std::string_view text);

// How an accepted change of nginx files ended.
struct EditsApplied {
    // The paths (as given) whose new text was written; empty when none was.
    std::vector<std::string> written;
    // Set when the reload failed; the files stay.
    std::optional<StepFailure> failedReload;
};

// A step of the same change besides the edits (files it moves), run before them, and its undo,
// run when nginx's test refuses the result. `apply` tells whether it changed anything.
struct EditsAlso {
    std::function<bool()> apply;
    std::function<void()> undo;
};

// Rewrites nginx files as one nginx change (applyChange). Each file is captured behind its
// link (a vhost in sites-enabled is often a link into sites-available) with its bytes, mode and
// owner, then every edit is written through its link with the file's mode and owner kept; a
// write that fails is handed to `writeFailed` with the path and skipped. Once one file was
// written (or `also` changed something), "nginx -t" judges them all together, and a refused test
// puts every captured file back (refusal step check, its error carrying the test's failure as
// cause, its `said` nginx's words). Then "systemctl reload nginx" takes the change up while
// nginx may be stopped (the start-up's repairs run before a stopped nginx is started again): a
// failed reload keeps the accepted files and is handed back for the caller's log.
std::expected<EditsApplied, ServiceRefusal> applyFileEdits(
    const std::vector<FileEdit>& edits,
    const std::function<void(const std::string& path, const Error& error)>& writeFailed,
    const EditsAlso& also = {});

}  // namespace tamrel::nginx
