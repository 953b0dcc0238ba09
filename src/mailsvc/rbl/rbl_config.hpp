#pragma once

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "mailsvc/rbl/rbl_file.hpp"

namespace tamrel::mailsvc {

// The body of PUT /api/v1/mail/rbl: the whole list of blocklists to configure.
struct rblConfigRequest {
    std::vector<rblEntry> Rbls;

    static constexpr auto fields() { return std::tuple{field("rbls", &rblConfigRequest::Rbls)}; }
};

// The data of GET /api/v1/mail/rbl: {"rbls": [...]}, the catalogue in its order with the file's
// switches, then the custom lists of the file; "custom" appears only on custom lists. An
// unreadable file counts as missing.
Json rblConfigResponse();

// What the write route answers: its status and the one key of its object ("error" or
// "message") with that key's text.
struct RBLUpdateAnswer {
    int status = 200;
    std::string key;
    std::string text;
};

// Replaces the RBL file with `entries` under mailSettingsLock and reloads Rspamd (a failed
// reload only logs). An entry the file cannot carry answers 400 before anything is written.
RBLUpdateAnswer updateRBLConfig(const std::vector<rblEntry>& entries);

}  // namespace tamrel::mailsvc
