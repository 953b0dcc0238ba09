#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::backup {

// A private directory "<parent>/<prefix>XXXXXX" (root's, 0700) that one run works in, removed
// through handles with everything in it when the object goes. `parent` must be a directory only
// root can change.
//
// A run the agent did not finish (it was killed, the host went down) leaves its stage behind,
// often with a copy of a customer's files in it. So making a stage first removes those
// leftovers of the same parent and prefix: the directories owned by root whose name is `prefix`
// and six more characters and that no stage of this process owns. They are removed through
// handles, never followed; an entry of such a name that is not a real directory (a link, say)
// is left as it is.
class PrivateStage {
  public:
    // Fails with the reason the directory could not be made.
    static Result<PrivateStage> create(const std::string& parent, std::string_view prefix);

    PrivateStage(PrivateStage&& other) noexcept;
    PrivateStage& operator=(PrivateStage&&) = delete;
    ~PrivateStage();

    const std::string& path() const { return path_; }
    const std::string& parent() const { return parent_; }

  private:
    PrivateStage(std::string parent, std::string path)
        : parent_(std::move(parent)), path_(std::move(path)) {}

    std::string parent_;
    std::string path_;
};

}  // namespace tamrel::backup
