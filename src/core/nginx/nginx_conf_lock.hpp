#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::nginx {

// The one lock every writer of nginx.conf holds from reading the file to its last
// write, tested or rolled back: the running agent's start-up steps and routes, and the include
// repair that the APT hook starts as a process of its own. Without it one writer can put back a
// text it read before another writer's change, and that change is lost.
//
// An advisory flock on a file under /run/tamrel: /run is emptied at every boot, so no stale file
// outlives the processes it served, and only root can create or open the file there, so no
// other account can hold the lock and stall the agent. flock belongs to the open file, so two
// threads of one process exclude each other as two processes do. A thread that holds the lock
// may take it again (a restore holds it around repairs that change nginx.conf themselves): the
// inner lock stands for the outer one, and the lock is released with the outermost. Never hold
// it across a package run: the APT hook's repair waits for it, and the package run waits for the
// hook.
inline constexpr const char* confLockPath = "/run/tamrel/nginx-conf.lock";

class ConfLock {
  public:
    ConfLock(ConfLock&& other) noexcept;
    ConfLock& operator=(ConfLock&& other) noexcept;
    ~ConfLock();

  private:
    friend Result<ConfLock> lockConf(const std::string& lockFile);
    ConfLock(std::string lockFile, fs::UniqueFd fd);
    void release();
    std::string lockFile_;  // empty once moved from
    fs::UniqueFd fd_;       // the outermost lock's; closing it releases the lock
};

// Takes the lock, waiting while another process or thread holds it, at once when this thread
// holds it already; `lockFile` and its directory are made when missing (a test locks a scratch
// file). Fails only when the lock file cannot be created or opened ("open
// /run/tamrel/nginx-conf.lock: <reason>").
Result<ConfLock> lockConf(const std::string& lockFile = confLockPath);

}  // namespace tamrel::nginx
