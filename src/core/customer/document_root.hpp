#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::customer {

// Fails with "document_root must be inside <webRoot>" (webRoot as given) unless the cleaned
// document root lies strictly below the cleaned web root; the web root itself and a sibling
// whose name merely begins with the web root's name fail.
Result<void> validateDocumentRoot(std::string_view documentRoot, std::string_view webRoot);

// True when a "/"-separated element of `path` is "..".
bool hasDotDotElement(std::string_view path);

// A path of a customer's site (its document root, a subdomain's root) must lie strictly inside
// the customer's own home: the web root alone would let a request for one customer name another
// customer's files, which the provisioning then serves and hands over with chown. The path is
// also written into nginx, Apache and systemd text, so it must be absolute and made of
// [A-Za-z0-9._@+/-] only, and it must not hold a ".." element. `what` names the value in the
// errors: "<what> must not contain \"..\"", "<what> must be an absolute path", "<what> may only
// contain letters, digits and
// ._@+/-", "<what> must be inside <home>". Returns the cleaned path.
Result<std::string> confineToCustomerHome(std::string_view path, std::string_view home,
                                          std::string_view what);

// Fails with "<path> must not pass through the symbolic link <link>" when an existing element
// of `path` from `home` down (home included) is a symbolic link: the agent creates and chowns
// these directories as root and must not be led elsewhere by a customer's link. Elements that do
// not exist yet end the walk. `path` is a cleaned path inside `home`.
Result<void> refuseSymlinksBelow(std::string_view home, std::string_view path);

}  // namespace tamrel::customer
