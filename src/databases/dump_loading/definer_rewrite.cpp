#include "databases/dump_loading/definer_rewrite.hpp"

#include <cstddef>
#include <optional>

namespace tamrel::databases {

namespace {

// A clause longer than this is not waited for across pieces: user and host names are far
// shorter, so a longer one is not a clause the server would take either.
constexpr size_t longestClause = 1024;

enum class Found { clause, none, needMore };

struct Match {
    Found found = Found::none;
    size_t length = 0;
};

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` at `at` begins with the lower-case `word` in any letter case; nullopt when the
// text ends before it could tell.
std::optional<bool> startsWithWord(std::string_view text, size_t at, std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
        if (at + k >= text.size()) return std::nullopt;
        if (lower(text[at + k]) != word[k]) return false;
    }
    return true;
}

// Moves `at` past blanks; false when the text ends first.
bool skipBlanks(std::string_view text, size_t& at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at < text.size();
}

// Moves `at` past one user or host name: quoted with `, ' or " (a doubled quote stays inside,
// and so does a quote after a backslash in ' and "), or a bare name.
Found skipName(std::string_view text, size_t& at) {
    char quote = text[at];
    if (quote == '`' || quote == '\'' || quote == '"') {
        for (size_t k = at + 1; k < text.size(); ++k) {
            if (text[k] == '\\' && quote != '`') {
                ++k;
            } else if (text[k] == quote) {
                if (k + 1 == text.size()) return Found::needMore;
                if (text[k + 1] == quote) {
                    ++k;
                    continue;
                }
                at = k + 1;
                return Found::clause;
            }
        }
        return Found::needMore;
    }
    size_t k = at;
    while (k < text.size() &&
           (isWordChar(text[k]) || text[k] == '.' || text[k] == '%' || text[k] == '-')) {
        ++k;
    }
    if (k == at) return Found::none;
    if (k == text.size()) return Found::needMore;
    at = k;
    return Found::clause;
}

// A DEFINER clause naming an account at `start`, which holds a "d" or "D" that no word
// character precedes.
Match matchClause(std::string_view text, size_t start) {
    auto word = startsWithWord(text, start, "definer");
    if (!word) return {Found::needMore};
    if (!*word) return {};
    size_t at = start + 7;
    if (at == text.size()) return {Found::needMore};
    if (isWordChar(text[at])) return {};
    if (!skipBlanks(text, at)) return {Found::needMore};
    if (text[at] != '=') return {};
    ++at;
    if (!skipBlanks(text, at)) return {Found::needMore};
    if (auto current = startsWithWord(text, at, "current_user"); !current) {
        return {Found::needMore};
    } else if (*current) {
        return {};
    }
    if (Found user = skipName(text, at); user != Found::clause) return {user};
    size_t end = at;
    if (!skipBlanks(text, at)) return {Found::needMore};
    if (text[at] == '@') {
        ++at;
        if (!skipBlanks(text, at)) return {Found::needMore};
        if (Found host = skipName(text, at); host != Found::clause) return {host};
        end = at;
    }
    return {Found::clause, end - start};
}

}  // namespace

std::string DefinerRewriter::feed(std::string_view piece) {
    std::string text = std::move(held_);
    held_.clear();
    text.append(piece);
    std::string out;
    out.reserve(text.size());
    scan(text, false, out);
    return out;
}

std::string DefinerRewriter::finish() {
    std::string text = std::move(held_);
    held_.clear();
    std::string out;
    scan(text, true, out);
    return out;
}

void DefinerRewriter::scan(std::string_view text, bool atEnd, std::string& out) {
    // Holds text[at..] back for the next piece, unless this is the end or it is too long to be
    // anything the scan waits for.
    auto holdFrom = [&](size_t at) {
        if (atEnd || text.size() - at >= longestClause) return false;
        held_.assign(text.substr(at));
        return true;
    };
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        switch (state_) {
            case State::singleQuoted:
            case State::doubleQuoted:
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == (state_ == State::singleQuoted ? '\'' : '"')) {
                    state_ = State::code;
                }
                break;
            case State::backQuoted:
                if (c == '`') state_ = State::code;
                break;
            case State::lineComment:
                if (c == '\n') state_ = State::code;
                break;
            case State::blockComment:
                if (escaped_ && c == '/') state_ = State::code;
                escaped_ = c == '*';
                break;
            case State::code:
                if ((c == 'd' || c == 'D') && !afterWordChar_) {
                    Match match = matchClause(text, i);
                    if (match.found == Found::needMore && holdFrom(i)) return;
                    if (match.found == Found::clause) {
                        out.append("DEFINER=CURRENT_USER");
                        i += match.length;
                        afterWordChar_ = isWordChar(text[i - 1]);
                        continue;
                    }
                }
                if (c == '-' || c == '/') {
                    // "-- " opens a comment to the end of the line; "/*" one to "*/", unless it is
                    // "/*!" or "/*M!", whose content the server runs.
                    size_t needed = c == '-' ? 3 : 4;
                    if (text.size() - i < needed && holdFrom(i)) return;
                    std::string_view next = text.substr(i + 1, needed - 1);
                    if (c == '-' && next.size() == 2 && next[0] == '-' &&
                        (isBlank(next[1]) || static_cast<unsigned char>(next[1]) < 0x20)) {
                        state_ = State::lineComment;
                    } else if (c == '/' && next.starts_with('*') &&
                               !next.substr(1).starts_with('!') &&
                               !next.substr(1).starts_with("M!")) {
                        state_ = State::blockComment;
                        escaped_ = false;
                        out.append(text.substr(i, 2));
                        i += 2;
                        continue;
                    }
                } else if (c == '#') {
                    state_ = State::lineComment;
                } else if (c == '\'') {
                    state_ = State::singleQuoted;
                } else if (c == '"') {
                    state_ = State::doubleQuoted;
                } else if (c == '`') {
                    state_ = State::backQuoted;
                }
                afterWordChar_ = isWordChar(c);
                break;
        }
        out.push_back(c);
        ++i;
    }
}

}  // namespace tamrel::databases
