#include "sites/htaccess/translate.hpp"

#include <re2/re2.h>

#include <string>

#include <fmt/format.h>

#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sites::htaccess {

namespace {

const RE2 wordpressBlockPattern(R"((?is)#\s*BEGIN WordPress.*?#\s*END WordPress)");
const RE2 joomlaBlockPattern(
    R"((?is)##\s*Begin\s*-\s*Joomla.*?RewriteRule\s+\S+\s+index\.php\s+\[L\])");
const RE2 redirectLinePattern(
    R"((?im)^\s*Redirect(?:Match)?\s+(301|302|permanent|temp)\s+(\S+)\s+(\S+)\s*$)");
const RE2 noIndexesPattern(R"((?im)^\s*Options\s+.*-Indexes.*$)");
const RE2 ignorableLinePattern(R"((?im)^\s*(RewriteEngine\s+(On|Off)|RewriteBase\s+\S*|#.*|\s*)$)");

constexpr std::string_view wordpressNote =
    "# .htaccess had a WordPress permalink block — tamrel's default vhost already routes this "
    "correctly (try_files ... /index.php), no action needed\n\n";
constexpr std::string_view joomlaNote =
    "# .htaccess had a Joomla SEF rewrite block — tamrel's default vhost already routes this "
    "correctly (try_files ... /index.php), no action needed\n\n";
constexpr std::string_view noIndexesNote =
    "# .htaccess had \"Options -Indexes\" — nginx already disables directory listing by "
    "default, no action needed\n\n";

// A source or target goes into nginx text as a bare word: one holding a character nginx reads
// as syntax or a quote would end the location early or splice other directives into the
// customer's configuration, so such a line stays for manual review. The target must not name
// variables either, since return expands them ("$" of a source is only text to location).
bool safeNginxWord(std::string_view word, bool expanded) {
    return word.find_first_of(";{}\"'\\#") == std::string_view::npos &&
           (!expanded || word.find('$') == std::string_view::npos);
}

// Appends `note` when `pattern` is found and removes every match of it from `text`.
void noteAndRemove(std::string& text, const RE2& pattern, std::string_view note, std::string& out) {
    if (RE2::PartialMatch(text, pattern)) {
        out += note;
        RE2::GlobalReplace(&text, pattern, "");
    }
}

// Translates the Redirect lines nginx can take safely and removes them; the others stay in
// `text` and end up untranslated.
void translateRedirects(std::string& text, std::string& out) {
    std::string kept;
    re2::StringPiece rest(text);
    re2::StringPiece whole;
    std::string status, source, target;
    const char* copied = text.data();
    // A consumed match: the regular expression wrapped in a group so the whole match is known.
    static const RE2 withWhole("(" + redirectLinePattern.pattern() + ")");
    while (RE2::FindAndConsume(&rest, withWhole, &whole, &status, &source, &target)) {
        kept.append(copied, static_cast<size_t>(whole.data() - copied));
        copied = whole.data() + whole.size();
        if (!safeNginxWord(source, false) || !safeNginxWord(target, true)) {
            kept.append(whole.data(), whole.size());
            continue;
        }
        const bool temporary = status == "302" || text::equalsIgnoreCase(status, "temp");
        out += fmt::format(
            "# Translated from .htaccess: Redirect {} {} {}\nlocation = {} {{\n    "
            "return {} {};\n}}\n\n",
            status, source, target, source, temporary ? 302 : 301, target);
    }
    kept.append(copied, static_cast<size_t>(text.data() + text.size() - copied));
    text = std::move(kept);
}

}  // namespace

Translation Translate(std::string_view input) {
    // Files saved on Windows end their lines with CR LF; without the CR the line patterns see
    // the same lines as in a file with plain line feeds.
    std::string text;
    text.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
        text += input[i];
    }

    std::string out;
    noteAndRemove(text, wordpressBlockPattern, wordpressNote, out);
    noteAndRemove(text, joomlaBlockPattern, joomlaNote, out);
    translateRedirects(text, out);
    noteAndRemove(text, noIndexesPattern, noIndexesNote, out);
    RE2::GlobalReplace(&text, ignorableLinePattern, "");

    Translation result{.nginx = std::string(text::trimSpace(out)), .untranslated = {}};
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::trimSpace(line).empty()) result.untranslated.emplace_back(line);
    }
    return result;
}

}  // namespace tamrel::sites::htaccess
