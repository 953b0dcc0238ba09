#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel {

// Why a write of a FileSetChange failed; the old file is untouched either way.
struct FileWriteRefusal {
    enum class Step {
        open,   // no byte was written: the file's directory could not be opened or made, or the
                // new file could not be created and given its owner and mode
        write,  // the new file could not be filled, flushed or renamed into place
    };
    Step step;
    Error error;
};

// A change of a few files below one configuration directory that a service takes up as a whole,
// such as PostgreSQL's pg_hba.conf and a drop-in of its conf.d. The directory itself is trusted,
// the names below it are not: its owner may be the service's own user, so a link at a name or on
// the way to it is never followed, to read, to write or to put back. Each file is captured the
// first time it is read or written (bytes, mode, owner and group, or that it is absent), so that
// everything written can be put back byte for byte. The caller serialises changes of the
// directory.
class FileSetChange {
  public:
    explicit FileSetChange(std::string dir) : dir_(std::move(dir)) {}

    // The content `name` (relative to the directory) had when it was first read or written. An
    // absent file fails with ErrorCode::notFound; a link or anything else that is not a regular
    // file fails with ErrorCode::invalidInput, and so does a file that cannot be read, since it
    // could not be put back.
    Result<std::string> read(const std::string& name);

    // Writes `content` as `name` aside and renames it over the old file, so that readers see the
    // old or the new file. A file that was there keeps its mode, owner and group; a new one gets
    // `newMode` and the agent as owner, and missing directories on the way are made 0755. A file
    // that cannot be captured is not written (Step::open).
    std::expected<void, FileWriteRefusal> write(const std::string& name, std::string_view content,
                                                mode_t newMode);

    // Puts every written file back as it was captured, last written first: a file that was there
    // gets its old bytes, mode, owner and group, renamed into place; one that was absent is
    // removed. A failure is logged and the rest goes on. Files only read, and directories a write
    // made, are left alone.
    void putBack() const;

    // Runs `apply`, the step by which the service takes up the written files (a reload, a
    // restart). When it fails, the files are put back and `apply` runs once more, so that the
    // running service holds the files that are there again (a second failure is only logged);
    // the first failure is returned.
    Result<void> applyOrPutBack(const std::function<Result<void>()>& apply) const;

  private:
    struct Captured {
        PriorFile prior;  // its path is the name relative to the directory
        bool written = false;
    };

    // The capture of `name`, taken now unless it was taken before.
    Result<Captured*> capture(const std::string& name);

    std::string dir_;
    std::vector<Captured> files_;
};

}  // namespace tamrel
