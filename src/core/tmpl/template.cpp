/*
 * Connects the lexer, the parser and the executor behind Template. parse builds a Tree and hands
 * it over as shared and const, and render only reads it.
 */
#include "core/tmpl/template.hpp"

#include "core/tmpl/exec.hpp"
#include "core/tmpl/lexer.hpp"
#include "core/tmpl/parse_tree.hpp"
#include "core/tmpl/parser.hpp"

namespace tamrel::tmpl {

Result<Template> Template::parse(std::string_view name, std::string_view text,
                                 const FuncMap& funcs) {
    auto tokens = lex(name, text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    // The tree keeps its own copy of the functions; its nodes point into it.
    auto tree = std::make_shared<Tree>();
    tree->name = std::string(name);
    // Must come before parseTokens, which looks names up in this table and stores pointers to its
    // entries.
    tree->funcs = funcs;
    Result<> parsed = parseTokens(*tokens, *tree);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return Template(std::move(tree));
}

Result<std::string> Template::render(const Json& data) const {
    std::string out;
    // Reserves a quarter more than the literal text for the inserted values: 1000 bytes of text
    // give room for 1250.
    out.reserve(tree_->textSize + tree_->textSize / 4);
    Result<> r = execute(*tree_, data, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

const std::string& Template::name() const {
    return tree_->name;
}

}  // namespace tamrel::tmpl
