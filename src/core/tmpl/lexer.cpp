/*
 * Turns template text into a flat token list in one forward pass. The run loop alternates between
 * plain text, up to the next opening delimiter, and one action or comment, up to its closing
 * delimiter. The methods share pos_, the next unread byte, and line_, which has to be raised for
 * each newline that pos_ passes. A trim marker on a closing delimiter acts later, through
 * trimNextText_, while one on an opening delimiter is found before the text in front of it is
 * emitted. The first error ends the pass and no tokens are returned.
 */
#include "core/tmpl/lexer.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tamrel::tmpl {

namespace {

// Both delimiters must stay two bytes long: hasLeftTrimMarker looks at open + 2, and rightDelimAt
// returns 4 for a blank and "-}}".
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";

// These tests compare plain ASCII values, so they don't depend on the locale and bytes of
// multi-byte UTF-8 characters match none of them.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentChar(char c) {
    return isIdentStart(c) || isDigit(c);
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes one code point as one to four bytes. For 0xE9 the second branch gives 0xC0 | 3 = 0xC3 and
// 0x80 | 0x29 = 0xA9. Surrogates and values above 0x10FFFF are not checked here; readEscape
// rejects them first.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view trimLeftSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trimRightSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Good for a single run, which moves the tokens out. The tokens hold copies of their text, so they
// don't depend on the input afterwards.
class Lexer {
  public:
    Lexer(std::string_view name, std::string_view in) : name_(name), in_(in) {}

    Result<std::vector<Token>> run() {
        while (pos_ < in_.size()) {
            size_t open = in_.find(kLeftDelim, pos_);
            bool trimLeft = open != std::string_view::npos && hasLeftTrimMarker(open);
            // Called even when no text lies before the delimiter, because it also clears
            // trimNextText_. Otherwise the marker of one action would trim text after a later one.
            emitText(open == std::string_view::npos ? in_.size() : open, trimLeft);
            if (open == std::string_view::npos) break;
            // emitText has just counted the newlines before the delimiter, so this is the line the
            // action opens on, the one reported if it is never closed.
            actionLine_ = line_;
            // The extra 2 covers the dash and the blank after it. If that blank is a newline it
            // has been skipped uncounted, hence the next line.
            pos_ = open + kLeftDelim.size() + (trimLeft ? 2 : 0);
            if (trimLeft && in_[pos_ - 1] == '\n') ++line_;
            Result<> r = in_.substr(pos_).starts_with("/*") ? lexComment() : lexAction();
            if (!r) return std::unexpected(std::move(r.error()));
        }
        push(TokenKind::eof);
        return std::move(out_);
    }

  private:
    // The blank after the dash is required, which keeps {{-3}} an action holding the number -3.
    bool hasLeftTrimMarker(size_t open) const {
        return open + 3 < in_.size() && in_[open + 2] == '-' && isSpace(in_[open + 3]);
    }

    // Length of the closing delimiter at pos_ (with its trim marker), or 0.
    size_t rightDelimAt(bool& trim) const {
        std::string_view rest = in_.substr(pos_);
        trim = false;
        if (rest.starts_with(kRightDelim)) return kRightDelim.size();
        // The blank before the dash belongs to the marker and is part of the 4 bytes. A caller
        // that skips them must count it if it is a newline.
        if (rest.size() >= 4 && isSpace(rest[0]) && rest.substr(1).starts_with("-}}")) {
            trim = true;
            return 4;
        }
        return 0;
    }

    // Lines are counted over the whole text before trimming, so blanks that are dropped still move
    // line_ on. The token carries the line where the untrimmed text began, and text trimmed down
    // to nothing gives no token.
    void emitText(size_t end, bool trimRight) {
        std::string_view text = in_.substr(pos_, end - pos_);
        int startLine = line_;
        for (char c : text) line_ += c == '\n';
        if (trimNextText_) text = trimLeftSpace(text);
        if (trimRight) text = trimRightSpace(text);
        trimNextText_ = false;
        pos_ = end;
        if (text.empty()) return;
        Token& t = push(TokenKind::text, startLine);
        t.text = std::string(text);
    }

    Result<> lexComment() {
        size_t close = in_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return error(actionLine_, "unclosed comment");
        for (size_t i = pos_; i < close; ++i) line_ += in_[i] == '\n';
        pos_ = close + 2;
        bool trim = false;
        size_t len = rightDelimAt(trim);
        if (len == 0) return error(line_, "comment ends before closing delimiter");
        if (trim && in_[pos_] == '\n') ++line_;
        pos_ += len;
        trimNextText_ = trim;
        return {};
    }

    Result<> lexAction() {
        push(TokenKind::leftDelim, actionLine_);
        // Starts as true so the first token never counts as adjacent. In (f).A the field is
        // adjacent to the bracket; in (f) .A the blank sets this again and it is not.
        bool spaced = true;
        for (;;) {
            if (pos_ >= in_.size()) return error(actionLine_, "unclosed action");
            bool trim = false;
            // Tested before blanks are skipped, since a trim marker begins with one. With two
            // blanks before "-}}" the first is skipped as usual and the second matches.
            if (size_t len = rightDelimAt(trim)) {
                if (trim && in_[pos_] == '\n') ++line_;
                pos_ += len;
                trimNextText_ = trim;
                push(TokenKind::rightDelim);
                return {};
            }
            char c = in_[pos_];
            if (isSpace(c)) {
                line_ += c == '\n';
                ++pos_;
                spaced = true;
                continue;
            }
            size_t before = out_.size();
            Result<> r = lexToken(c);
            if (!r) return r;
            if (out_.size() > before) out_.back().adjacent = !spaced;
            spaced = false;
        }
    }

    Result<> lexToken(char c) {
        char next = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
        if (c == '"') return lexQuoted();
        if (c == '`') return lexRaw();
        // Numbers are tried before fields, so .5 is a number and .A a field. A sign counts only in
        // front of a digit or a dot.
        if (isDigit(c) || ((c == '-' || c == '+' || c == '.') && isDigit(next)) ||
            ((c == '-' || c == '+') && next == '.')) {
            return lexNumber();
        }
        if (c == '.') {
            std::vector<std::string> path = readChain();
            if (path.empty()) ++pos_;  // "." alone: the current data
            push(TokenKind::field).path = std::move(path);
            return {};
        }
        if (c == '$') {
            // Only "$" itself, the data the template renders, is a variable of this language.
            ++pos_;
            if (std::string_view named = readIdent(); !named.empty()) {
                return error(line_, fmt::format("undefined variable \"${}\"", named));
            }
            push(TokenKind::variable).path = readChain();
            return {};
        }
        if (isIdentStart(c)) {
            std::string_view word = readIdent();
            if (word == "true" || word == "false" || word == "nil") {
                push(TokenKind::literal).value =
                    word == "nil" ? Json(nullptr) : Json(word == "true");
            } else {
                bool kw = word == "if" || word == "else" || word == "end" || word == "range";
                push(kw ? TokenKind::keyword : TokenKind::identifier).text = std::string(word);
            }
            return {};
        }
        if (c == '(' || c == ')' || c == '|') {
            ++pos_;
            push(c == '(' ? TokenKind::leftParen
                          : (c == ')' ? TokenKind::rightParen : TokenKind::pipe));
            return {};
        }
        // c is a single byte, so a character of several UTF-8 bytes is reported by its first one.
        return error(line_, fmt::format("bad character {:?} in action", std::string(1, c)));
    }

    // Doesn't check the first character, and returns an empty view without moving if nothing fits.
    std::string_view readIdent() {
        size_t start = pos_;
        while (pos_ < in_.size() && isIdentChar(in_[pos_])) ++pos_;
        return in_.substr(start, pos_ - start);
    }

    // A chain ".A.B" at pos_; stops before anything that does not continue it.
    std::vector<std::string> readChain() {
        std::vector<std::string> path;
        // The dot is taken only when a name follows. In ".A." the chain is A, and the last dot
        // becomes a token of its own.
        while (pos_ + 1 < in_.size() && in_[pos_] == '.' && isIdentStart(in_[pos_ + 1])) {
            ++pos_;
            path.emplace_back(readIdent());
        }
        return path;
    }

    Result<> lexQuoted() {
        int startLine = line_;
        std::string s;
        ++pos_;
        for (;;) {
            // A string can't span lines, so line_ needs no update here. A backslash before a
            // newline fails too, as an unknown escape.
            if (pos_ >= in_.size() || in_[pos_] == '\n') {
                return error(startLine, "unterminated quoted string");
            }
            char c = in_[pos_++];
            if (c == '"') break;
            if (c != '\\') {
                s += c;
                continue;
            }
            if (!readEscape(s)) return error(startLine, "invalid escape in quoted string");
        }
        push(TokenKind::literal, startLine).value = std::move(s);
        return {};
    }

    // One escape after its backslash, as Go string literals write them.
    bool readEscape(std::string& out) {
        if (pos_ >= in_.size()) return false;
        char c = in_[pos_++];
        switch (c) {
            case 'a':
                out += '\a';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'v':
                out += '\v';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '"':
                out += '"';
                return true;
            default:
                break;
        }
        // The number of digits each escape must have; 0 marks an unknown one.
        size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
        int base = 16;
        if (c >= '0' && c <= '7') {  // three octal digits, the first already read
            digits = 3;
            base = 8;
            // Steps back so that all three octal digits are read together: \101 gives 65, the
            // letter A.
            --pos_;
        }
        if (digits == 0 || pos_ + digits > in_.size()) return false;
        std::uint32_t value = 0;
        std::string_view hex = in_.substr(pos_, digits);
        auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, base);
        // from_chars stops at the first character that is no digit of the base, so the pointer
        // test is what rejects \x4g.
        if (ec != std::errc() || ptr != hex.data() + hex.size()) return false;
        pos_ += digits;
        if (c == 'u' || c == 'U') {
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
            appendUtf8(out, value);
        } else {
            // Only octal can get this high: \377 is 255 and fits, \400 is 256 and fails.
            if (value > 0xFF) return false;
            out += static_cast<char>(value);
        }
        return true;
    }

    // The body is taken byte for byte, backslashes and newlines included. The token keeps the line
    // of the opening backquote even when the text runs over several.
    Result<> lexRaw() {
        int startLine = line_;
        size_t close = in_.find('`', pos_ + 1);
        if (close == std::string_view::npos)
            return error(startLine, "unterminated raw quoted string");
        std::string_view body = in_.substr(pos_ + 1, close - pos_ - 1);
        for (char c : body) line_ += c == '\n';
        pos_ = close + 1;
        push(TokenKind::literal, startLine).value = std::string(body);
        return {};
    }

    Result<> lexNumber() {
        size_t start = pos_;
        if (in_[pos_] == '-' || in_[pos_] == '+') ++pos_;
        // Looked for after the sign, so -0x10 is hexadecimal. This branch takes no fraction or
        // exponent, and an e in it is a digit.
        bool hex = in_.substr(pos_).starts_with("0x") || in_.substr(pos_).starts_with("0X");
        bool real = false;
        if (hex) {
            pos_ += 2;
            while (pos_ < in_.size() && isHexDigit(in_[pos_])) ++pos_;
        } else {
            auto digits = [&] {
                while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
            };
            digits();
            if (pos_ < in_.size() && in_[pos_] == '.') {
                real = true;
                ++pos_;
                digits();
            }
            if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
                real = true;
                ++pos_;
                if (pos_ < in_.size() && (in_[pos_] == '-' || in_[pos_] == '+')) ++pos_;
                digits();
            }
        }
        while (pos_ < in_.size() && (isIdentChar(in_[pos_]) || in_[pos_] == '.')) ++pos_;
        // The word also takes in any letters, digits, underscores and dots stuck to the number, so
        // 12ab and 1.2.3 are each reported as one bad number instead of being split into tokens.
        std::string_view word = in_.substr(start, pos_ - start);
        Json value;
        if (!parseNumber(word, hex, real, value)) {
            return error(line_, fmt::format("bad number syntax: {:?}", std::string(word)));
        }
        push(TokenKind::literal).value = std::move(value);
        return {};
    }

    // The sign is taken off first because from_chars accepts no plus, and the magnitude is read
    // unsigned. Returns false when characters are left over or the value is out of range.
    static bool parseNumber(std::string_view word, bool hex, bool real, Json& value) {
        bool negative = word.front() == '-';
        std::string_view digits = word;
        if (word.front() == '-' || word.front() == '+') digits.remove_prefix(1);
        if (hex) digits.remove_prefix(2);
        const char* end = digits.data() + digits.size();
        if (real) {
            double d = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), end, d);
            if (ec != std::errc() || ptr != end) return false;
            value = negative ? -d : d;
            return true;
        }
        std::uint64_t u = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), end, u, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || ptr != end) return false;
        constexpr auto maxInt =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative) {
            // Whole numbers are stored signed up to 9223372036854775807 and unsigned from there to
            // 18446744073709551615; beyond that from_chars has already failed.
            if (u <= maxInt) {
                value = static_cast<std::int64_t>(u);
            } else {
                value = u;
            }
            return true;
        }
        // The negative range reaches one further than the positive. Its lowest value,
        // -9223372036854775808, is assigned directly because its magnitude doesn't fit the signed
        // type and can't be negated there.
        if (u > maxInt + 1) return false;
        value = u == maxInt + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(u);
        return true;
    }

    // Lines start at 1, so 0 is free to mean the current line. The returned reference holds only
    // until the next push, which may move the tokens.
    Token& push(TokenKind kind, int line = 0) {
        Token& t = out_.emplace_back();
        t.kind = kind;
        t.line = line == 0 ? line_ : line;
        return t;
    }

    std::unexpected<Error> error(int line, std::string_view message) const {
        return std::unexpected(templateError(name_, line, message));
    }

    // Views of the caller's strings, which must last until run returns.
    std::string_view name_;
    std::string_view in_;
    size_t pos_ = 0;
    int line_ = 1;
    int actionLine_ = 1;
    bool trimNextText_ = false;
    std::vector<Token> out_;
};

}  // namespace

// Also used by the executor, so lexing and rendering errors share one form.
Error templateError(std::string_view name, int line, std::string_view message) {
    return Error(fmt::format("template: {}:{}: {}", name, line, message));
}

Result<std::vector<Token>> lex(std::string_view name, std::string_view text) {
    return Lexer(name, text).run();
}

}  // namespace tamrel::tmpl
