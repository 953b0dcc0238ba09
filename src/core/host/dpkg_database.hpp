#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/host/dpkg_status.hpp"

namespace tamrel::host {

// dpkg's database in its administrative directory: the status file with the pending-update
// files of "updates/" applied in their order, as dpkg-query reads it. The files are read only
// when one of them changed since the last read, so repeated look-ups cost a few stat calls.
class DpkgDatabase {
  public:
    explicit DpkgDatabase(std::string adminDir) : adminDir_(std::move(adminDir)) {}

    // The packages as the files hold them now; none when the status file cannot be read.
    std::shared_ptr<const DpkgPackages> packages();

  private:
    // What identifies one state of the files: rewritten by rename, the status file gets a new
    // inode; the directory of updates changes its time with every file added or removed.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified {};
        ino_t updatesInode = 0;
        struct timespec updatesModified {};
        bool operator==(const Stamp& other) const;
    };

    std::string adminDir_;
    std::mutex mutex_;
    Stamp stamp_;
    std::shared_ptr<const DpkgPackages> packages_;
};

// The host's database, /var/lib/dpkg.
DpkgDatabase& hostDpkgDatabase();

}  // namespace tamrel::host
