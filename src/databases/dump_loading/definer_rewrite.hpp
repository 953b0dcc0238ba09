#pragma once

#include <string>
#include <string_view>

namespace tamrel::databases {

// Rewrites the DEFINER clauses of an SQL dump as it streams by: every "DEFINER = <account>"
// (any quoting of user and host, any letter case, blanks around "=" and "@") becomes
// "DEFINER=CURRENT_USER", so that triggers, views, routines and events are made for the account
// that loads the dump, the only definer it may name. Clauses inside string literals and comments
// that are not executable ("--", "#", "/* */") are data and stay as they are; the content of
// "/*! */" comments is code. "DEFINER=CURRENT_USER" as written stays too. Everything else passes
// byte for byte. The rewrite is for compatibility only: what the loading account may do is
// decided by the server's privileges, never by this filter.
class DefinerRewriter {
  public:
    // The rewritten text of `piece` as far as it can be decided; the end of a clause that may go
    // on in the next piece is held back.
    std::string feed(std::string_view piece);
    // What was held back, at the end of the stream.
    std::string finish();

  private:
    enum class State { code, singleQuoted, doubleQuoted, backQuoted, lineComment, blockComment };

    // Passes text[i..] on until the end or until a clause start that needs more input.
    void scan(std::string_view text, bool atEnd, std::string& out);

    State state_ = State::code;
    bool escaped_ = false;        // the last character in a quoted string was a backslash
    bool afterWordChar_ = false;  // the last code character could belong to a word
    std::string held_;
};

}  // namespace tamrel::databases
