#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::host {

// The Debian code name (such as bookworm) from the text of /etc/os-release: the value of the first
// line that begins exactly with "VERSION_CODENAME=", without its double quotes; the empty text
// when there is none.
std::string codenameFromOsRelease(std::string_view osRelease);

// The Debian code name as lsb_release reports it, else from `osRelease` (the text of
// /etc/os-release, which the caller reads).
std::string debianCodename(std::string_view osRelease);

// While one lives, debianCodename on its thread runs lsb_release only the first time and keeps
// that answer: for a run of steps that each want the code name, such as the agent's start.
class RememberedCodename {
  public:
    RememberedCodename();
    ~RememberedCodename();
    RememberedCodename(const RememberedCodename&) = delete;
    RememberedCodename& operator=(const RememberedCodename&) = delete;

  private:
    friend std::string debianCodename(std::string_view osRelease);
    std::optional<std::string> reported_;
    RememberedCodename* outer_;
};

}  // namespace tamrel::host
