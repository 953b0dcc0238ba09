#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::certdns {

// The certbot lineage directory under letsencrypt::liveDir() that holds the newest certificate
// for `domain` naming every one of `names`: the directory named after the domain, or one that
// certbot numbered beside it ("<domain>-0001") because the first already served other names.
// The domain's own directory when none does.
std::string lineageFor(std::string_view domain, const std::vector<std::string>& names);

}  // namespace tamrel::certdns
