#include "sites/directives/custom_directive_rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/patterns/patterns.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::sites {

namespace {

// One directive as nginx reads it: its words with quotes and escapes resolved, and whether it
// opens a block.
struct Directive {
    std::vector<std::string> words;
    bool opensBlock = false;
};

std::unexpected<Error> refuse(std::string text) {
    return fail(std::move(text), ErrorCode::invalidInput);
}

// A word as nginx stores it: "\"", "\'" and "\\" stand for the character, "\t", "\r" and "\n"
// for the control character; any other backslash stays.
std::string unescape(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            if (next == '"' || next == '\'' || next == '\\') {
                out += next;
                ++i;
                continue;
            }
            if (next == 't' || next == 'r' || next == 'n') {
                out += next == 't' ? '\t' : next == 'r' ? '\r' : '\n';
                ++i;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits `text` into directives the way nginx's configuration reader does and hands each to
// `check` when its ";" or "{" is read. A "}" without its "{" is refused: it would close the
// server block the text is included in. Unclosed blocks and quotes are left to nginx.
template <class Check>
Result<void> readDirectives(std::string_view text, Check&& check) {
    Directive current;
    int depth = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (space(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == ';' || c == '{') {
            current.opensBlock = c == '{';
            if (current.opensBlock) ++depth;
            if (!current.words.empty()) {
                if (auto ok = check(current); !ok) return ok;
            }
            current = {};
            ++i;
        } else if (c == '}') {
            if (--depth < 0) {
                return refuse(
                    "unexpected \"}\": custom directives must stay inside the server block");
            }
            current = {};
            ++i;
        } else if (c == '"' || c == '\'') {
            size_t start = ++i;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
            current.words.push_back(unescape(text.substr(start, std::min(i, text.size()) - start)));
            ++i;
        } else {
            size_t start = i;
            bool variable = false;
            while (i < text.size()) {
                char w = text[i];
                if (w == '{' && variable) {
                    ++i;
                    continue;
                }
                variable = false;
                if (w == '\\') {
                    i += 2;
                    continue;
                }
                if (w == '$') variable = true;
                if (space(w) || w == ';' || w == '{') break;
                ++i;
            }
            current.words.push_back(unescape(text.substr(start, std::min(i, text.size()) - start)));
        }
    }
    return {};
}

bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> suffixes) {
    for (std::string_view s : suffixes) {
        if (name.ends_with(s)) return true;
    }
    return false;
}

// Directives no customer may use: they read files of nginx's choosing as root, run code in the
// nginx workers, create directories, or take requests meant for other sites.
std::optional<std::string> forbiddenReason(std::string_view name) {
    static constexpr std::array<std::string_view, 10> forbidden{"include",
                                                                "load_module",
                                                                "server_name",
                                                                "listen",
                                                                "ssl_conf_command",
                                                                "modsecurity_rules",
                                                                "modsecurity_rules_file",
                                                                "modsecurity_rules_remote",
                                                                "xml_entities",
                                                                "xslt_stylesheet"};
    if (std::ranges::find(forbidden, name) != forbidden.end() || name.starts_with("perl") ||
        name.starts_with("js_") || name.starts_with("lua") ||
        name.find("_by_lua") != std::string_view::npos ||
        endsWithAny(name, {"_temp_path", "_cache_path"})) {
        return fmt::format("directive \"{}\" is not allowed in custom nginx directives", name);
    }
    // Directives that act beyond the customer's own server block.
    static constexpr std::array<std::string_view, 3> realIP{"set_real_ip_from", "real_ip_header",
                                                            "real_ip_recursive"};
    static constexpr std::array<std::string_view, 8> sharedZones{
        "proxy_cache",       "fastcgi_cache",  "uwsgi_cache", "scgi_cache",
        "ssl_session_cache", "ssl_ocsp_cache", "limit_req",   "limit_conn"};
    static constexpr std::array<std::string_view, 4> outside{
        "resolver", "resolver_timeout", "ssl_stapling_responder", "ssl_ocsp_responder"};
    std::string_view why;
    if (std::ranges::find(realIP, name) != realIP.end()) {
        why =
            "it would let the site choose the client address that the server's logs and the "
            "login jail see";
    } else if (std::ranges::find(sharedZones, name) != sharedZones.end() ||
               endsWithAny(name, {"_cache_key", "_cache_purge"})) {
        why = "its zone is shared with the other sites of the server";
    } else if (std::ranges::find(outside, name) != outside.end()) {
        why = "name servers and certificate responders are the server's own";
    }
    if (!why.empty()) {
        return fmt::format("directive \"{}\" is not allowed in custom nginx directives: {}", name,
                           why);
    }
    return std::nullopt;
}

bool takesFilePath(std::string_view name) {
    return name == "root" || name == "alias" ||
           endsWithAny(name, {"_file", "_certificate", "_certificate_key", "_crl", "_dhparam",
                              "_session_ticket_key", "_store"});
}

// The home a path may lie in: the owner's, or, for no one in particular, the customer home the
// path names.
std::string homeFor(const DirectiveOwner& owner, std::string_view path) {
    if (!owner.user.empty()) return customer::managedCustomerHome(owner.webRoot, owner.user);
    std::string_view base = owner.webRoot;
    while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
    if (!path.starts_with(base) || path.substr(base.size()).find('/') != 0) return "";
    std::string_view rest = path.substr(base.size() + 1);
    std::string_view name = rest.substr(0, rest.find('/'));
    if (!patterns::matches(patterns::customerUsernamePattern(), name)) return "";
    return customer::managedCustomerHome(owner.webRoot, name);
}

Result<void> checkPath(const DirectiveOwner& owner, std::string_view name, std::string_view path) {
    std::string home = homeFor(owner, path);
    if (home.empty()) {
        return refuse(
            fmt::format("{} must be inside a customer's home below {}", name, owner.webRoot));
    }
    if (auto ok = customer::confineToCustomerHome(path, home, name); !ok) {
        return refuse(ok.error().text());
    }
    return {};
}

// nginx opens its logs as root: only the customer's site log directory, which belongs to root, may
// hold them. For no one in particular, the directory the path names.
Result<void> checkLogPath(const DirectiveOwner& owner, std::string_view name,
                          std::string_view path) {
    std::string user = owner.user;
    const std::string_view root = sitelogs::siteLogsRoot;
    if (user.empty() && path.starts_with(root) && path.substr(root.size()).starts_with('/')) {
        std::string_view rest = path.substr(root.size() + 1);
        user = rest.substr(0, rest.find('/'));
    }
    if (user.empty() || !patterns::matches(patterns::customerUsernamePattern(), user)) {
        return refuse(
            fmt::format("{} must be inside a customer's log directory below {}", name, root));
    }
    if (auto ok = customer::confineToCustomerHome(path, sitelogs::siteLogDir(user), name); !ok) {
        return refuse(ok.error().text());
    }
    return {};
}

// A path of the request that nginx maps to a file below the root: variables other than the
// normalised request path would let a query or header walk out of the root.
Result<void> checkRequestPath(std::string_view name, std::string_view word, bool captures) {
    std::string_view path = word.substr(0, word.find('?'));
    if (path.find("..") != std::string_view::npos) {
        return refuse(fmt::format("{} must not contain \"..\"", name));
    }
    static const RE2 variable(R"(\$\{?([A-Za-z0-9_]+))");
    re2::StringPiece rest(path.data(), path.size());
    std::string var;
    while (RE2::FindAndConsume(&rest, variable, &var)) {
        bool capture = var.find_first_not_of("0123456789") == std::string::npos;
        if (var == "uri" || var == "document_uri" || (captures && capture)) continue;
        return refuse(fmt::format(
            "{} may build a file path only from $uri{}, not ${}", name,
            captures ? ", $document_uri and regular-expression captures" : " and $document_uri",
            var));
    }
    return {};
}

// Where a request may be passed: a loopback TCP port of the customer's own applications, or the
// customer's own PHP-FPM socket.
Result<void> checkPassTarget(const DirectiveOwner& owner, std::string_view name,
                             std::string_view target) {
    bool tls = false;
    for (std::string_view scheme :
         {"http://", "https://", "grpc://", "grpcs://", "uwsgi://", "suwsgi://"}) {
        if (target.starts_with(scheme)) {
            tls = scheme == "https://" || scheme == "grpcs://";
            target.remove_prefix(scheme.size());
            break;
        }
    }
    if (target.starts_with("unix:")) {
        static const RE2 ownSocket(
            R"(^unix:/run/php/php(?:\d+\.\d+)-fpm-([a-z_][a-z0-9_-]*)\.sock$)");
        std::string socketUser;
        if (RE2::FullMatch(target, ownSocket, &socketUser) &&
            (owner.user.empty() ? patterns::matches(patterns::customerUsernamePattern(), socketUser)
                                : socketUser == owner.user)) {
            return {};
        }
    } else {
        // Only these spellings count as loopback: any other (127.1, 0x7f.1, [::ffff:127.0.0.1],
        // 0.0.0.0, …) may reach the web server's own ports too, so it is refused below. After
        // the port comes a "/" or a variable that always starts with one; any other variable
        // would lengthen the port ("127.0.0.1:70$arg_p").
        static const RE2 loopback(R"(^(?:127\.0\.0\.1|localhost|\[::1\])(?::(\d+))?)"
                                  R"((?:/.*|\$\{?(?i:request_uri|uri|document_uri)(?:\}|\b).*)?$)");
        std::string digits;
        if (RE2::FullMatch(target, loopback, &digits)) {
            unsigned port = tls ? 443 : 80;
            if (!digits.empty()) {
                auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), port);
                if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 ||
                    port > 65535) {
                    return refuse(fmt::format("{} names an invalid port \"{}\"", name, digits));
                }
            }
            // The web server's own ports, compared as numbers (nginx reads "07080" as 7080):
            // through them a site would reach the other sites, and the Apache backend as nginx.
            if (port == 80 || port == 443 || port == 7080) {
                return refuse(fmt::format(
                    "{} may not pass to port {} of the loopback address: it is the web server's "
                    "own",
                    name, port));
            }
            if (owner.user.empty() || std::ranges::find(owner.ports, port) != owner.ports.end())
                return {};
            return refuse(fmt::format(
                "{} may not pass to port {} of the loopback address: it belongs to none of the "
                "customer's applications ({})",
                name, port,
                owner.ports.empty() ? std::string("it has none")
                                    : fmt::format("ports {}", fmt::join(owner.ports, ", "))));
        }
    }
    return refuse(
        fmt::format("{} may only pass to a loopback TCP port (127.0.0.1, [::1] or "
                    "localhost) or the site's own PHP-FPM socket",
                    name));
}

// The language variable is part of the key of the micro-cache every site shares; nginx lets a
// server block change it (set, a regular expression's named capture), in any letter case.
bool namesCacheKeyVariable(std::string_view word) {
    return text::toLowerAscii(word).find("tamrel_cache_lang") != std::string::npos;
}

Result<void> checkDirective(const Directive& d, const DirectiveOwner& owner) {
    const std::string& name = d.words.front();
    const std::span<const std::string> args = std::span(d.words).subspan(1);
    if (auto reason = forbiddenReason(name)) return refuse(*reason);
    if (std::ranges::any_of(d.words, namesCacheKeyVariable)) {
        return refuse(fmt::format(
            "directive \"{}\" may not use $tamrel_cache_lang in custom nginx directives: it is "
            "part of the key of the cache shared with the other sites of the server",
            name));
    }

    if (name == "disable_symlinks") {
        if (!args.empty() && args[0] != "on" && args[0] != "if_not_owner") {
            return refuse("disable_symlinks may only be \"on\" or \"if_not_owner\"");
        }
        return {};
    }
    if (takesFilePath(name)) {
        for (const std::string& arg : args) {
            if (name.ends_with("_store") && (arg == "on" || arg == "off")) continue;
            if (auto ok = checkPath(owner, name, arg); !ok) return ok;
        }
        return {};
    }
    if (name == "access_log" || name == "error_log") {
        if (args.empty() || (name == "access_log" && args[0] == "off")) return {};
        return checkLogPath(owner, name, args[0]);
    }
    if (name.ends_with("_pass")) {
        for (const std::string& arg : args) {
            if (auto ok = checkPassTarget(owner, name, arg); !ok) return ok;
        }
        return {};
    }
    if (name == "try_files" || name == "index") {
        for (const std::string& arg : args) {
            if (arg.starts_with('=') || arg.starts_with('@')) continue;
            if (auto ok = checkRequestPath(name, arg, false); !ok) return ok;
        }
        return {};
    }
    if (name == "error_page") {
        for (const std::string& arg : args) {
            if (arg.starts_with('/')) {
                if (auto ok = checkRequestPath(name, arg, false); !ok) return ok;
            }
        }
        return {};
    }
    if (name == "rewrite" && args.size() >= 2) {
        const std::string& to = args[1];
        const bool external =
            to.starts_with("http://") || to.starts_with("https://") ||
            to.starts_with("$scheme://") ||
            (args.size() >= 3 && (args[2] == "redirect" || args[2] == "permanent"));
        if (!external) return checkRequestPath(name, to, true);
    }
    return {};
}

}  // namespace

Result<void> checkCustomDirectives(std::string_view text, const DirectiveOwner& owner) {
    return readDirectives(text, [&](const Directive& d) { return checkDirective(d, owner); });
}

}  // namespace tamrel::sites
