#pragma once

#include <string_view>

#include "hostadmin/site_logs/site_log_query.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// Answers the download of the site log `query` names: `file` empty or "0" for the live log, else
// the rotated copy of that number (1 to 99), plain or, when only that exists, with ".gz". A live
// log or an uncompressed copy above 1 MiB goes out compressed on the fly under its name plus
// ".gz"; anything else is served as it stands, with ranges and conditional requests. Only a
// regular file with a single name is sent, never one through a link.
void answerLogDownload(http::Context& ctx, const SiteLogQuery& query, std::string_view file);

}  // namespace tamrel::hostadmin
