#include "mail/dovecot_conf_edits.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "mail/storage_paths.hpp"

namespace tamrel::mail {

namespace {

using Lines = std::vector<std::string>;

// The pieces of `text` between line feeds, the empty piece after a last line feed included, so
// that joining them again gives the text back.
Lines linesOf(std::string_view text) {
    Lines lines;
    for (std::string_view piece : text::splitOn(text, '\n')) lines.emplace_back(piece);
    return lines;
}

std::string joined(const Lines& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

bool isCrippledDovecotConf(std::string_view text) {
    return !contains(text, "!include conf.d/");
}

std::optional<std::string> withListenOnBothFamilies(std::string_view text) {
    Lines lines = linesOf(text);
    bool changed = false;
    bool good = false;
    for (std::string& line : lines) {
        std::string_view trimmed = text::trimSpace(line);
        if (trimmed.empty() || trimmed.starts_with('#') || !trimmed.starts_with("listen") ||
            !contains(trimmed, "=")) {
            continue;
        }
        if (contains(line, "*, ::") || contains(line, "*,::")) {
            good = true;
        } else {
            line = "# " + line;
            changed = true;
        }
    }
    if (!good) {
        lines.emplace_back("# tamrel — listen on IPv4 + IPv6");
        lines.emplace_back("listen = *, ::");
        changed = true;
    }
    if (!changed) return std::nullopt;
    return joined(lines) + "\n";
}

std::string missingMailLocationLines(std::string_view text, dovecot::Version version) {
    struct Setting {
        std::string_view present;  // what marks the setting as there
        std::string_view line;
    };
    const Setting settings24[] = {
        {"mail_home = /var/vmail/", "mail_home = /var/vmail/%{user | domain}/%{user | username}"},
        {"mail_path = /var/vmail/",
         "mail_path = /var/vmail/%{user | domain}/%{user | username}/Maildir"},
    };
    const Setting settings23[] = {
        {"mail_home = /var/vmail/", "mail_home = /var/vmail/%d/%n"},
        {"mail_location = maildir:/var/vmail/", "mail_location = maildir:/var/vmail/%d/%n/Maildir"},
    };
    std::string missing;
    for (const Setting& s : dovecot::uses24Syntax(version) ? settings24 : settings23) {
        if (!contains(text, s.present)) missing += fmt::format("{}\n", s.line);
    }
    if (missing.empty()) return missing;
    return "\n# tamrel virtual mailbox storage\n" + missing;
}

std::optional<std::string> withMaildirDriver(std::string_view text, dovecot::Version version) {
    const bool syntax24 = dovecot::uses24Syntax(version);
    Lines lines = linesOf(text);
    bool changed = false;
    for (std::string& line : lines) {
        std::string_view trimmed = text::trimSpace(line);
        std::string edited = line;
        if (syntax24) {
            if (trimmed == "#  mail_driver = maildir" || trimmed == "#mail_driver = maildir" ||
                (trimmed.starts_with("mail_driver") && !contains(trimmed, "maildir"))) {
                edited = "mail_driver = maildir";
            } else if (trimmed.starts_with("mail_inbox_path")) {
                edited = "#" + line;
            }
        } else if (trimmed.starts_with("mail_location")) {
            edited = "#" + line;
        }
        if (edited != line) {
            line = std::move(edited);
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return joined(lines);
}

std::optional<std::string> withTamrelAuthInclude(std::string_view text) {
    const std::string tamrelAuthInclude = std::string("!include ") + authIncludeFile;
    Lines kept;
    bool changed = false;
    bool taken = false;
    for (std::string& line : linesOf(text)) {
        std::string_view trimmed = text::trimSpace(line);
        if (trimmed == "!include auth-system.conf.ext") {
            kept.emplace_back("#!include auth-system.conf.ext");
            changed = true;
            continue;
        }
        const bool ownInclude = !trimmed.starts_with('#') && trimmed.starts_with("!include") &&
                                (contains(trimmed, "auth-tamrel.conf.ext") ||
                                 contains(trimmed, "auth-veltrax.conf.ext"));
        if (!ownInclude) {
            kept.push_back(std::move(line));
        } else if (taken) {
            changed = true;
        } else {
            taken = true;
            if (trimmed != tamrelAuthInclude) changed = true;
            kept.emplace_back(tamrelAuthInclude);
        }
    }
    if (!taken) {
        kept.emplace_back(tamrelAuthInclude);
        changed = true;
    }
    if (!changed) return std::nullopt;
    return joined(kept);
}

std::optional<std::string> withConfigVersion(std::string_view text, dovecot::Version version) {
    if (!dovecot::uses24Syntax(version)) return std::nullopt;
    const bool hasConfig = contains(text, "dovecot_config_version");
    const bool hasStorage = contains(text, "dovecot_storage_version");
    if (hasConfig && hasStorage) return std::nullopt;
    const std::string v = fmt::format("{}.{}.0", version.major, version.minor);
    Lines lines = linesOf(text);
    if (!hasConfig) lines.insert(lines.begin(), "dovecot_config_version = " + v);
    if (!hasStorage) {
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (contains(*it, "dovecot_config_version")) {
                lines.insert(it + 1, "dovecot_storage_version = " + v);
                break;
            }
        }
    }
    return joined(lines);
}

}  // namespace tamrel::mail
