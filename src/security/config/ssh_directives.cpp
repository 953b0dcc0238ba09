/*
 * Reads and edits sshd directives. Reading prefers the dump sshd prints itself and falls back to
 * the configuration files when that is empty; editing rewrites one line of the drop-in and then
 * reloads sshd.
 */
#include "security/config/ssh_directives.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/sshd/ssh_port.hpp"
#include "core/sshd/sshd_change.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"
#include "security/config/probe_output.hpp"

namespace tamrel::security {

std::string effectiveSSHDirective(std::string_view dump, std::string_view name) {
    const std::string wanted = text::toLowerAscii(name);
    for (std::string_view raw : text::splitOn(dump, '\n')) {
        std::string_view line = text::trimSpace(raw);
        size_t blank = line.find(' ');
        // A line without a space has no value and is passed over. Splitting at the first space
        // only keeps a value of several words whole.
        if (blank == std::string_view::npos) continue;
        if (text::toLowerAscii(line.substr(0, blank)) == wanted) {
            return std::string(text::trimSpace(line.substr(blank + 1)));
        }
    }
    return {};
}

SSHDirectiveReader::SSHDirectiveReader(std::string dump, std::string mainConfig, std::string dropIn)
    : dump_(text::trimSpace(dump)) {
    // files_ is filled only when the trimmed dump is empty, the same test operator() uses to
    // choose its source. The drop-in comes last because the last active line wins in this text.
    if (dump_.empty()) files_ = mainConfig + "\n" + dropIn;
}

std::string SSHDirectiveReader::operator()(std::string_view name) const {
    if (!dump_.empty()) return effectiveSSHDirective(dump_, name);
    return sshd::extractSSHDirective(files_, name);
}

std::string sshdDump(std::stop_token stop) {
    return probeOutput({"sshd", "-T"}, std::move(stop));
}

SSHDirectiveReader newSSHDirectiveReader(std::string dump) {
    // The files are read only when the dump is blank, so a working sshd costs no file access here.
    if (!text::trimSpace(dump).empty()) return SSHDirectiveReader(std::move(dump), {}, {});
    return SSHDirectiveReader({}, fs::readFile(sshd::sshdConfigPath).value_or(""),
                              fs::readFile(sshd::sshdDropInPath).value_or(""));
}

std::string withSSHDirective(std::string_view dropIn, std::string_view name,
                             std::string_view value) {
    std::vector<std::string_view> lines = text::splitOn(dropIn, '\n');
    // The newline that ends the last line leaves an empty part behind, not a line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    const std::string replacement = fmt::format("{} {}", name, value);
    bool replaced = false;
    std::string out;
    for (std::string_view line : lines) {
        std::string_view trimmed = text::trimSpace(line);
        // The size test guards the index that follows. The character after the name must be a
        // blank or tab, so setting "Port" leaves "Ports 1" alone; "#Port 22" does not match
        // either, and a new line is appended instead.
        if (!replaced && trimmed.size() > name.size() && trimmed.starts_with(name) &&
            (trimmed[name.size()] == ' ' || trimmed[name.size()] == '\t')) {
            out += replacement;
            replaced = true;
        } else {
            out += line;
        }
        out += '\n';
    }
    if (!replaced) out += replacement + "\n";
    return out;
}

Result<void> setSSHDirective(std::stop_token stop, std::string_view name, std::string_view value) {
    // A failed reload leaves the new drop-in in place.
    return changeResult(sshd::applySSHDChange(
        {.label = "directive", .reloads = {[&] { return sshd::reloadSSHDUnit(stop); }}},
        writing([&]() -> Result<void> {
            // The current text is read inside the write step, so the edit builds on what the file
            // holds at that moment. A missing drop-in counts as empty and is created with this one
            // directive.
            const std::string text =
                withSSHDirective(fs::readFile(sshd::sshdDropInPath).value_or(""), name, value);
            if (auto written = fs::writeFile(sshd::sshdDropInPath, text, {.mode = 0644});
                !written) {
                return wrap("write SSH config", written.error());
            }
            return {};
        })));
}

}  // namespace tamrel::security
