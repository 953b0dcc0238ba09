/*
 * Turns the tokens of a template into its node tree by recursive descent and stores the top-level
 * nodes in tree.root. parseList reads text and actions until something ends the list, parseControl
 * calls it for the branches of an if or range, and parsePipeline reads the inside of an action,
 * reaching itself again through parseOperand for parentheses. They share one cursor that only
 * moves forward, so each must leave it where its caller goes on reading. The first error travels
 * up as the return value and ends the parse.
 */
#include "core/tmpl/parser.hpp"

#include <fmt/format.h>

#include "core/tmpl/builtins.hpp"

namespace tamrel::tmpl {

namespace {

// How a token reads in an error message.
std::string describe(const Token& t) {
    switch (t.kind) {
        case TokenKind::text:
            return "text";
        case TokenKind::leftDelim:
            return "{{";
        case TokenKind::rightDelim:
            return "}}";
        case TokenKind::field:
            // The current data itself, ".", has an empty path, for which fieldPathText would
            // return an empty text. The root needs no such case, as its "$" prefix is printed
            // anyway.
            return t.path.empty() ? "." : fieldPathText("", t.path, t.path.size());
        case TokenKind::variable:
            return fieldPathText("$", t.path, t.path.size());
        case TokenKind::identifier:
        case TokenKind::keyword:
            return fmt::format("<{}>", t.text);
        case TokenKind::literal:
            return dumpJson(t.value);
        case TokenKind::leftParen:
            return "(";
        case TokenKind::rightParen:
            return ")";
        case TokenKind::pipe:
            return "|";
        case TokenKind::eof:
            return "EOF";
    }
    return "token";
}

class Parser {
  public:
    Parser(const std::vector<Token>& tokens, Tree& tree) : toks_(tokens), tree_(tree) {}

    Result<> run() {
        auto list = parseList();
        if (!list) return std::unexpected(std::move(list.error()));
        // parseList stops at a stray {{end}} or {{else}} as it does inside a block. At the top
        // level no block is open to take it, so the stop becomes an error here.
        if (list->stop == Stop::end) return error(list->line, "unexpected {{end}}");
        if (list->stop == Stop::else_) return error(list->line, "unexpected {{else}}");
        // Reached after a full parse, so a failed one leaves tree.root as it was. textSize may
        // have grown by then, so a tree whose parse failed should be dropped, not parsed into
        // again.
        tree_.root = std::move(list->nodes);
        return {};
    }

  private:
    enum class Stop { eof, end, else_ };

    // The nodes up to {{end}}, {{else}} or the end of the text, and which of them it was.
    struct ListResult {
        NodeList nodes;
        Stop stop;
        int line;
    };

    // A control structure: {{if}} or {{range}} with its branches, up to its {{end}}.
    struct Control {
        Pipeline pipe;
        NodeList body;
        NodeList otherwise;
    };

    const Token& peek() const { return toks_[pos_]; }
    // Stays on the last token instead of stepping past it, so peek() and next() keep returning the
    // closing eof however often they are called. This relies on a token list that is not empty.
    const Token& next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }

    bool atKeyword(std::string_view word) const {
        return peek().kind == TokenKind::keyword && peek().text == word;
    }

    // Returns the bare std::unexpected, which converts to the Result of whichever method is
    // returning.
    std::unexpected<Error> error(int line, std::string_view message) const {
        return std::unexpected(templateError(tree_.name, line, message));
    }

    Result<> expectRightDelim(std::string_view context) {
        const Token& t = next();
        if (t.kind == TokenKind::rightDelim) return {};
        return error(t.line, fmt::format("unexpected {} in {}", describe(t), context));
    }

    // An end of text is reported as a stop, not as an error, because it is right for the top level
    // and wrong inside a block; the caller decides. {{end}} is consumed with its right delimiter.
    // After {{else}} the delimiter is left unread, since parseControl must first see whether "if"
    // follows.
    Result<ListResult> parseList() {
        ListResult out;
        for (;;) {
            const Token& t = next();
            if (t.kind == TokenKind::eof) {
                out.stop = Stop::eof;
                out.line = t.line;
                return out;
            }
            if (t.kind == TokenKind::text) {
                // Adds up the text of both branches of an if and counts a range body once, so the
                // sum can be above or below the size of the output.
                tree_.textSize += t.text.size();
                out.nodes.emplace_back().v.emplace<TextNode>(t.text);
                continue;
            }
            // Only text and actions stand outside an action, so this is a left delimiter.
            const Token& head = peek();
            if (atKeyword("end") || atKeyword("else")) {
                // `head` refers to the element in the token list, not to the cursor, so it still
                // names the keyword after this step.
                next();
                out.stop = head.text == "end" ? Stop::end : Stop::else_;
                out.line = head.line;
                if (out.stop == Stop::end) {
                    Result<> r = expectRightDelim("end");
                    if (!r) return std::unexpected(std::move(r.error()));
                }
                return out;
            }
            if (atKeyword("if") || atKeyword("range")) {
                bool isIf = head.text == "if";
                next();
                // The flag lets only an if go on with {{else if}}. In a range that form fails on
                // the delimiter check after "else", with "unexpected <if> in else".
                auto c = parseControl(isIf ? "if" : "range", isIf);
                if (!c) return std::unexpected(std::move(c.error()));
                if (isIf) {
                    out.nodes.emplace_back().v.emplace<IfNode>(
                        std::move(c->pipe), std::move(c->body), std::move(c->otherwise));
                } else {
                    out.nodes.emplace_back().v.emplace<RangeNode>(
                        std::move(c->pipe), std::move(c->body), std::move(c->otherwise));
                }
                continue;
            }
            auto pipe = parsePipeline("command", TokenKind::rightDelim);
            if (!pipe) return std::unexpected(std::move(pipe.error()));
            out.nodes.emplace_back().v.emplace<ActionNode>(std::move(*pipe));
        }
    }

    // After the keyword: the pipeline, the body and an optional else branch, through {{end}}.
    // "{{else if}}" opens a nested if that shares the outer one's {{end}}.
    Result<Control> parseControl(std::string_view context, bool allowElseIf) {
        // Example: "{{if .A}}x{{else if .B}}y{{end}}". The outer body is "x" and stops at else;
        // the nested call reads .B, "y" and the {{end}}. The outer call then returns with one
        // IfNode in `otherwise` and must not look for another {{end}}.
        Control c;
        auto pipe = parsePipeline(context, TokenKind::rightDelim);
        if (!pipe) return std::unexpected(std::move(pipe.error()));
        c.pipe = std::move(*pipe);
        auto body = parseList();
        if (!body) return std::unexpected(std::move(body.error()));
        if (body->stop == Stop::eof) return error(body->line, "unexpected EOF");
        c.body = std::move(body->nodes);
        if (body->stop == Stop::end) return c;

        // The body stopped at {{else}} here, so the cursor stands right behind that keyword:
        // either on "if" or on the right delimiter.
        if (allowElseIf && atKeyword("if")) {
            next();
            auto nested = parseControl("if", true);
            if (!nested) return std::unexpected(std::move(nested.error()));
            c.otherwise.emplace_back().v.emplace<IfNode>(
                std::move(nested->pipe), std::move(nested->body), std::move(nested->otherwise));
            return c;
        }
        Result<> r = expectRightDelim("else");
        if (!r) return std::unexpected(std::move(r.error()));
        auto otherwise = parseList();
        if (!otherwise) return std::unexpected(std::move(otherwise.error()));
        if (otherwise->stop == Stop::eof) return error(otherwise->line, "unexpected EOF");
        // A second {{else}} has no branch left to open: "{{if .A}}a{{else}}b{{else}}c{{end}}"
        // fails here.
        if (otherwise->stop == Stop::else_) {
            return error(otherwise->line, "expected end; found {{else}}");
        }
        c.otherwise = std::move(otherwise->nodes);
        return c;
    }

    // Commands joined by "|" up to `end`, which is consumed.
    Result<Pipeline> parsePipeline(std::string_view context, TokenKind end) {
        Pipeline p;
        // Taken before anything is consumed, so the pipeline carries the line of its first token.
        p.line = peek().line;
        for (;;) {
            Command cmd;
            cmd.line = peek().line;
            // The end of the text needs no check of its own: parseOperand refuses eof with
            // "unexpected EOF in command", so the loop cannot run on at the last token.
            while (peek().kind != end && peek().kind != TokenKind::pipe) {
                // When `end` is the right delimiter the loop condition has already stopped at it.
                // One seen here means that a parenthesis is still open.
                if (peek().kind == TokenKind::rightDelim)
                    return error(peek().line, "unclosed left paren");
                // By the same reasoning this parenthesis closes nothing: inside a parenthesized
                // pipeline it would have ended the loop.
                if (peek().kind == TokenKind::rightParen)
                    return error(peek().line, "unexpected right paren");
                auto operand = parseOperand();
                if (!operand) return std::unexpected(std::move(operand.error()));
                cmd.operands.push_back(std::move(*operand));
            }
            // Catches "{{}}" as well as a pipe with nothing before or after it. "{{if}}" reads
            // "missing value for if", while "{{if .A |}}" names "command", as the first stage is
            // already there. checkCommands relies on each command having a first operand.
            if (cmd.operands.empty()) {
                return error(cmd.line, fmt::format("missing value for {}",
                                                   p.commands.empty() ? context : "command"));
            }
            p.commands.push_back(std::move(cmd));
            // The loop above stopped at `end` or at a pipe. Either is consumed here, and a pipe
            // starts the next command.
            if (next().kind == end) break;
        }
        Result<> r = checkCommands(p);
        if (!r) return std::unexpected(std::move(r.error()));
        return p;
    }

    // A value cannot take arguments, and only a function can take the value of a previous
    // pipeline stage. The built-ins' argument counts are known, so they are checked here too.
    Result<> checkCommands(const Pipeline& p) const {
        for (size_t i = 0; i < p.commands.size(); ++i) {
            const Command& cmd = p.commands[i];
            const auto* fn = std::get_if<FuncRef>(&cmd.operands.front());
            // The function itself is not an argument, but the value piped in from the stage before
            // is. In ".A | eq 1" the second command has two operands, so args is 2 - 1 + 1 = 2.
            size_t args = cmd.operands.size() - 1 + (i > 0 ? 1 : 0);
            if (fn == nullptr) {
                // Tested before the argument count, because a piped value already makes args at
                // least 1 and would otherwise give the less fitting message below.
                if (i > 0) {
                    return error(cmd.line,
                                 fmt::format("non executable command in pipeline stage {}", i + 1));
                }
                if (args > 0) return error(cmd.line, "can't give argument to non-function");
                continue;
            }
            // The table of custom functions carries no argument counts, so such a function has to
            // check its arguments when it is called.
            if (fn->custom != nullptr) continue;
            std::string arity = builtinArityError(fn->builtin, fn->name, args);
            if (!arity.empty()) return error(cmd.line, arity);
        }
        return {};
    }

    Result<Operand> parseOperand() {
        const Token& t = next();
        switch (t.kind) {
            case TokenKind::field:
                return FieldRef{false, t.path};
            case TokenKind::variable:
                return FieldRef{true, t.path};
            case TokenKind::literal:
                return Literal{t.value};
            case TokenKind::identifier:
                return resolveFunction(t);
            case TokenKind::leftParen: {
                auto pipe = parsePipeline("parenthesized pipeline", TokenKind::rightParen);
                if (!pipe) return std::unexpected(std::move(pipe.error()));
                SubPipeline sub{std::make_unique<Pipeline>(std::move(*pipe)), {}};
                // A field token not marked adjacent stays unread and becomes the next operand of
                // the command. So does a lone ".", which has no names to follow.
                if (peek().kind == TokenKind::field && peek().adjacent && !peek().path.empty()) {
                    sub.path = next().path;
                }
                return sub;
            }
            default:
                return error(t.line, fmt::format("unexpected {} in command", describe(t)));
        }
    }

    Result<Operand> resolveFunction(const Token& t) const {
        // The caller's functions are searched first, so one named like a built-in replaces it, and
        // the built-in's argument check is skipped with it.
        if (auto it = tree_.funcs.find(t.text); it != tree_.funcs.end()) {
            // The pointer stays good while the entry remains in tree_.funcs, as map entries do not
            // move. Replacing or clearing that table after the parse would leave the nodes
            // pointing at nothing.
            return FuncRef{t.text, Builtin::none, &it->second};
        }
        Builtin b = builtinByName(t.text);
        if (b == Builtin::none) {
            return error(t.line, fmt::format("function \"{}\" not defined", t.text));
        }
        return FuncRef{t.text, b, nullptr};
    }

    // Methods hold references to single tokens while the cursor moves on, so the list must not
    // change during the parse.
    const std::vector<Token>& toks_;
    Tree& tree_;
    size_t pos_ = 0;
};

}  // namespace

Result<> parseTokens(const std::vector<Token>& tokens, Tree& tree) {
    return Parser(tokens, tree).run();
}

}  // namespace tamrel::tmpl
