#pragma once

#include <sys/types.h>

#include <vector>

#include "core/error/error.hpp"

namespace tamrel::fs {

// While it lives, the calling thread reaches files with a customer's rights, not root's: its
// file-system user and group are the customer's, it has no supplementary groups, and it is no
// longer exempt from disk quotas and the blocks the file system keeps for root. What the thread
// creates belongs to the customer and counts against its quota; a write past the quota fails
// with EDQUOT. Only the calling thread changes (credentials are per thread), and only until the
// object goes: keep it on the stack of the thread that does the writing.
class CustomerFsRights {
  public:
    // Fails, with the thread unchanged, when the rights cannot be taken: "act as uid <uid>: <why>";
    // uid 0 is refused.
    static Result<CustomerFsRights> take(uid_t uid, gid_t gid);

    // Gives the thread its own rights back; a thread that cannot have them back ends the process
    // rather than go on serving with rights it should not have.
    ~CustomerFsRights();
    CustomerFsRights(CustomerFsRights&& other) noexcept;
    CustomerFsRights& operator=(CustomerFsRights&&) = delete;
    CustomerFsRights(const CustomerFsRights&) = delete;
    CustomerFsRights& operator=(const CustomerFsRights&) = delete;

  private:
    CustomerFsRights() = default;
    // Puts back what take() changed; false when the thread could not have it back.
    bool restore();

    bool active_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
    unsigned effective_[2] = {0, 0};  // the capability sets as they were
};

}  // namespace tamrel::fs
