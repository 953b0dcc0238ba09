#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace tamrel::sites {

// "shop-eu-x.test.conf" is the name of shop's vhost for eu-x.test and of shop-eu's for x.test:
// the first of `paths` that exists and belongs to another customer than `user`
// (vhostFileBelongsTo), if any. The routes that change one vhost of a customer by name refuse it.
std::optional<std::string> foreignVhostFile(std::initializer_list<std::string> paths,
                                            const std::string& user);

}  // namespace tamrel::sites
