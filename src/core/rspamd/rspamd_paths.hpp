#pragma once

namespace tamrel::rspamd {

// The spam filter's configuration tree.
constexpr const char* configDir() {
    return "/etc/rspamd";
}

}  // namespace tamrel::rspamd
