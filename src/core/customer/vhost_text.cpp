/*
 * Reads server names and the owning customer out of the text of a vhost, without touching the file
 * system. Names pass through the same lowering and dot removal on both sides of a comparison, so
 * callers may pass them as typed. vhostFileCustomer tries its sources from the most explicit to
 * the least: the header line, the log directories, then the document root.
 */
#include "core/customer/vhost_text.hpp"

#include <algorithm>

#include <re2/re2.h>

#include "core/nginx/vhost_log_dirs.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::customer {

namespace {

constexpr std::string_view headerStart = "# Managed by tamrel Sitedesk — ";

std::string lowerWithoutTrailingDot(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return lowerDomain(name);
}

// "… site <domain> of <user>; …" (nginx) or "… Apache backend of <domain> (<user>); …".
std::optional<std::string> headerCustomer(std::string_view text) {
    if (!text.starts_with(headerStart)) return std::nullopt;
    std::string_view line = text.substr(0, text.find('\n'));
    // The backend form is tried first because its line also contains " of ", which the nginx rule
    // below would take for the one before the customer. "Apache backend of example.com (alice);"
    // gives "alice".
    if (size_t open = line.find(" ("); line.find("Apache backend of ") != std::string_view::npos &&
                                       open != std::string_view::npos) {
        std::string_view rest = line.substr(open + 2);
        return std::string(rest.substr(0, rest.find(')')));
    }
    // The last " of " on the line counts: "site example.com of alice; ..." gives "alice", provided
    // the words after the name hold no further " of ".
    size_t of = line.rfind(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(of + 4);
    return std::string(rest.substr(0, rest.find_first_of("; ")));
}

// The customer whose home holds the first "root" directive's directory.
std::optional<std::string> documentRootCustomer(std::string_view text) {
    for (std::string_view line : text::splitOn(text, '\n')) {
        line = text::trimSpace(line);
        // The blank after the word keeps longer directives that merely begin with "root" from
        // matching.
        if (!line.starts_with("root") || line.size() < 5 || (line[4] != ' ' && line[4] != '\t')) {
            continue;
        }
        std::string_view root = text::trimSpace(line.substr(4));
        root = root.substr(0, root.find_first_of("; \t"));
        // The first root line settles the answer, even when its directory belongs to no customer.
        return nginx::customerOfLogDir(root);
    }
    return std::nullopt;
}

}  // namespace

std::string lowerDomain(std::string_view text) {
    return text::toLowerAscii(text);
}

std::vector<std::string> vhostServerNames(std::string_view text) {
    std::vector<std::string> out;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece names;
    // Each match moves input past itself, so the loop reaches every server_name line; names points
    // into text and copies nothing.
    while (RE2::FindAndConsume(&input, patterns::serverNamePattern(), &names)) {
        for (std::string_view word :
             text::splitFields(std::string_view(names.data(), names.size()), " \t\r\n\v\f")) {
            std::string name = lowerWithoutTrailingDot(word);
            if (name != "_" && !name.empty()) out.push_back(std::move(name));
        }
    }
    return out;
}

bool vhostServesHost(std::string_view text, std::string_view host) {
    std::string want = lowerWithoutTrailingDot(text::trimSpace(host));
    if (want.empty()) return false;
    std::vector<std::string> names = vhostServerNames(text);
    // Names are compared as whole strings, so a served "*.example.com" does not match the host
    // "a.example.com".
    return std::ranges::find(names, want) != names.end();
}

std::optional<std::string> vhostFileCustomer(std::string_view text) {
    if (auto user = headerCustomer(text)) return user;
    std::vector<std::string> dirs = nginx::vhostLogDirs(text);
    // Once there is a log directory the first one decides, and the document root is not consulted
    // even if no customer comes of it.
    if (!dirs.empty()) return nginx::customerOfLogDir(dirs.front());
    return documentRootCustomer(text);
}

}  // namespace tamrel::customer
