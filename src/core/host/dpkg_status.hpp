#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::host {

// Whether a "Status:" value of dpkg's database, "<want> <flag> <state>", says the package is
// installed: the state "installed" with the flag "ok", whatever the selection (a held package,
// or one selected for removal that is still there, is installed). Any other state, a package
// that needs reinstalling, or a value that is not three words is not.
bool dpkgStatusSaysInstalled(std::string_view status);

// One instance of a package in dpkg's database.
struct DpkgInstance {
    std::string architecture;  // "amd64", "all"; empty when the stanza names none
    bool installed = false;
};

// The packages dpkg knows, as its status file and its pending-update files describe them.
class DpkgPackages {
  public:
    // Takes the stanzas of `text`, read the way dpkg reads its database: stanzas end at an empty
    // line, field names are matched without regard to case, a line that starts with a blank or a
    // tab continues the field before it (so a description that quotes "Status:" changes
    // nothing). A stanza replaces the record of the same package and architecture taken before,
    // as a pending update replaces the status file's record.
    void merge(std::string_view text);

    // Whether `package`, "name" (any architecture) or "name:arch", is installed.
    bool installed(std::string_view package) const;

  private:
    std::map<std::string, std::vector<DpkgInstance>, std::less<>> byName_;
};

}  // namespace tamrel::host
