#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/routes/refusal.hpp"
#include "staging/databases/app_database.hpp"

namespace tamrel::staging {

// A CMS staging copy that the push-to-live routes publish over its live installation, both
// checked already: the customer, the two trees and the databases their configuration files name.
struct CMSLivePush {
    std::string user;
    std::string liveDir;
    std::string copyDir;
    AppDatabase liveDB;
    AppDatabase copyDB;
    bool syncFiles = false;
    bool syncDB = false;
};

// What the push does differently for each CMS.
struct CMSLivePushSteps {
    // The live database's backup is "<backupStem><local time>.sql" (createRootBackupFile).
    std::string backupStem;
    // The live installation's configuration file, which the file copy leaves alone.
    std::string_view configFile;
    // Takes the live site offline (true) or back online (false); failures are ignored.
    std::function<void(bool)> setOffline;
    // After the database copy: the staging URL replaced by the live one.
    std::function<void()> replaceURLs;
    // After a push that succeeded: the site back online and its caches cleared, in the order
    // the CMS wants them.
    std::function<void()> finish;
    std::string_view completedLog;
};

// Backs up the live database, takes the site offline, copies the files (with --delete, the
// configuration file and ".env" kept) and the database as asked, and gives the backup's path;
// a failure is a 500 naming the step, the site then back online.
Outcome<std::string> pushCMSCopyToLive(const CMSLivePush& push, const CMSLivePushSteps& steps,
                                       std::stop_token stop);

}  // namespace tamrel::staging
