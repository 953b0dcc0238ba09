#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/json/fields.hpp"

namespace tamrel::joomla {

// The body that names one Joomla installation, alone or as the first members of a larger record.
struct JoomlaDetailsRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;  // "/" is the document root itself, "/cms" a sub-path
    static constexpr auto fields() {
        using R = JoomlaDetailsRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path()};
    }
};

// The installation directory of `joomlaPath` below `documentRoot`, confined lexically to the
// customer's home WEB_ROOT/<user> (customer::resolveInstallPath with the key "joomla_path" and
// the Joomla path segment pattern: letters, digits, "_" and "-", no dot). Nothing on disk is
// looked at.
Result<std::string> resolveJoomlaPath(std::string_view webRoot, std::string_view user,
                                      std::string_view documentRoot, std::string_view joomlaPath);

// An installation the agent may work on: its directory, the customer its command line and files
// belong to, and that customer's home, the anchor below which root opens the installation's
// files without following links. The Joomla command line and installer run the customer's code,
// so they never run as root: only joomlaSiteAt makes one.
struct JoomlaSite {
    std::string dir;
    std::string user;
    std::string home;
};

// The installation at `dir` (a path resolveJoomlaPath made) with the customer userFromPath finds
// for it. Fails with "no customer owns <dir>" (ErrorCode::invalidInput) when there is none, and
// with the refusal of customer::requireManagedCustomer for an account the agent does not manage.
// A name without an account passes: nothing can then run as it, and the run says so.
Result<JoomlaSite> joomlaSiteAt(std::string_view webRoot, const std::string& dir);

// `relative` (such as "configuration.php") inside the installation, as a path.
std::string joomlaFile(const JoomlaSite& site, std::string_view relative);

// A customer file of the installation read by root: opened beneath the home without following
// links, regular files only, at most fs::customerFileLimit bytes.
Result<std::string> readJoomlaFile(const JoomlaSite& site, std::string_view relative);

// The installation directory as an O_PATH handle, opened beneath the home without following a
// link: the base of root's file work in the customer's tree.
Result<fs::UniqueFd> openJoomlaDir(const JoomlaSite& site);

// A customer file named by the panel (a package, an SQL file), for reading: only a regular file
// inside the customer's home reached without a link. Anything else fails like a missing file
// ("<path>: not a regular file inside the home", ErrorCode::notFound).
Result<fs::UniqueFd> openCustomerRegularFile(const JoomlaSite& site, const std::string& path);

}  // namespace tamrel::joomla
