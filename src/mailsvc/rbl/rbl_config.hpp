#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/rbl/rbl_file.hpp"

namespace tamrel::mailsvc {

// The blocklists the two RBL routes carry: the body of PUT /api/v1/mail/rbl (the whole list to
// configure) and the data of GET.
struct rblConfig {
    std::vector<rblEntry> Rbls;

    static constexpr auto fields() { return std::tuple{field("rbls", &rblConfig::Rbls)}; }
};

// What the read route answers: the catalogue in its order with the switches of `file`, then the
// custom lists of the file. An unreadable file counts as missing.
rblConfig readRBLConfig(const std::string& file = rblConf);

// What the write route answers: its status and the one key of its object ("error" or
// "message") with that key's text.
struct RBLUpdateAnswer {
    int status = 200;
    std::string key;
    std::string text;
};

// Where the write route makes Rspamd's directory and writes the RBL file.
struct RBLFiles {
    std::string dir = rspamdLocalDir;
    std::string file = rblConf;
};

// Replaces the RBL file with `entries` under mailSettingsLock and reloads Rspamd (a failed
// reload only logs). An entry the file cannot carry answers 400 before anything is written.
RBLUpdateAnswer updateRBLConfig(const std::vector<rblEntry>& entries, const RBLFiles& files = {});

}  // namespace tamrel::mailsvc
