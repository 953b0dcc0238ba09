#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::tmpl {

enum class TokenKind {
    text,        // literal text between actions, trim markers already applied
    leftDelim,   // "{{"
    rightDelim,  // "}}"
    field,       // ".A.B" (path A, B) or "." (empty path)
    variable,    // "$" or "$.A.B"
    identifier,  // a function name
    keyword,     // if, else, end, range
    literal,     // string, number, character, true, false or nil, decoded into `value`
    leftParen,
    rightParen,
    pipe,
    eof,
};

struct Token {
    TokenKind kind;
    int line;
    // Nothing but the previous token's end separates it from this one; a field chain after a
    // closing bracket, "(f).A", needs it.
    bool adjacent = false;
    std::string text;               // text, identifier or keyword
    std::vector<std::string> path;  // field and variable paths
    Json value;                     // literal value
};

// Splits a template into tokens, the last of kind eof. Comments produce no token. Errors read
// "template: NAME:LINE: ...".
Result<std::vector<Token>> lex(std::string_view name, std::string_view text);

// "template: NAME:LINE: MESSAGE", the form of every parse and execution error.
Error templateError(std::string_view name, int line, std::string_view message);

}  // namespace tamrel::tmpl
