#pragma once

#include <string_view>

namespace tamrel::roles {

// The access-log format "veltrax" that every site vhost logs with: nginx's combined format plus
// the request's inbound length, which the traffic statistics read as the last field. The web
// role writes it to nginx::trafficLogConf(), and the start-up run writes it again when it is
// missing.
inline constexpr std::string_view nginxTrafficLogText =
    "# tamrel — Custom log format with inbound traffic tracking\n"
    "# Appends request_length (inbound bytes) at the end of the combined format.\n"
    "# Format: combined + \" \" + $request_length\n"
    "log_format veltrax '$remote_addr - $remote_user [$time_local] '\n"
    "                   '\"$request\" $status $body_bytes_sent '\n"
    "                   '\"$http_referer\" \"$http_user_agent\" $request_length';\n";

// Writes the log format file whole, every time, without testing or reloading nginx: the next
// change that reloads nginx brings it into effect. A failure is logged, never returned.
void configureNginxTrafficLog();

}  // namespace tamrel::roles
