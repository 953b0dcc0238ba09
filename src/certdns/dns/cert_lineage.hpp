#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/certchain/letsencrypt_paths.hpp"

namespace tamrel::certdns {

// The certbot lineage directory under `liveDir` (the host's unless a test gives another) that holds
// the newest certificate for `domain` naming every one of `names`: the directory named after the
// domain, or one that certbot numbered beside it ("<domain>-0001") because the first already served
// other names. The domain's own directory when none does.
std::string lineageFor(std::string_view domain, const std::vector<std::string>& names,
                       const std::string& liveDir = letsencrypt::liveDir());

}  // namespace tamrel::certdns
