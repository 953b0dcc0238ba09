#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include "core/host/user_account.hpp"
#include "core/json/fields.hpp"
#include "sitetools/transfer/home_archive_reader.hpp"

namespace tamrel::sitetools {

// One import into a customer's home: the uploaded archive, the home open without following a
// link (`homePath` names it), the customer's account as the user database holds it and the group
// the web server reaches the home with (unset when the host has none).
struct HomeImport {
    int archiveFd = -1;
    int homeFd = -1;
    std::string homePath;
    host::UserAccount owner;
    std::optional<gid_t> webGroup;
    ImportBounds bounds;
};

// The answer of an import that went through.
struct ImportedFiles {
    std::size_t files = 0;

    static constexpr auto fields() { return std::tuple{field("files", &ImportedFiles::files)}; }
};

// Unpacks the archive with the owner's rights (fs::CustomerFsRights: its files, within its quota;
// rights it cannot take answer 500 "Import fehlgeschlagen" with nothing written), then hands the
// home back as site creation leaves it: everything below it the owner's with the web group (the
// owner's logs directory of the earlier layout stays root's), the home itself 0710. The hand-back
// runs also when the import stopped half-way after writing something, so the customer can still
// change or remove it; its failures are logged as warnings ("chown after import failed", "chmod
// webroot after import failed") and change no answer.
ImportOutcome importHome(const HomeImport& request);

}  // namespace tamrel::sitetools
