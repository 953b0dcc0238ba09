#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::hostadmin {

// A path of a maintenance request that lies in a managed customer's home.
struct HomePath {
    host::UserAccount account;
    std::string home;  // WEB_ROOT/<user>
    std::string path;  // absolute and cleaned; the home itself or a path below it
};

// The path made absolute (a relative one is taken from the agent's working directory) and
// cleaned lexically.
std::string absoluteCleanPath(std::string_view path);

// Whether the cleaned absolute `path` names the home `home` or something below it.
bool insideHome(std::string_view path, std::string_view home);

// The managed customer whose home holds `path` (absoluteCleanPath), by the path's first element
// below WEB_ROOT. Fails with "<path> is not inside a customer home" or with the refusal of
// requireManagedCustomer. Nothing on disk is looked at beyond the account: whoever acts on the
// path does so with the customer's rights or through the no-follow helpers.
Result<HomePath> homePathOf(std::string_view webRoot, std::string_view path);

}  // namespace tamrel::hostadmin
