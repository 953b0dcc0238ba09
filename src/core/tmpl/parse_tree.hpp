#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::tmpl {

enum class Builtin { none, and_, or_, not_, eq, ne, lt, le, gt, ge, len };

// ".A.B" from the current data, "$.A.B" from the data the template was rendered with.
struct FieldRef {
    bool fromRoot = false;
    std::vector<std::string> path;
};

// How errors print a field path: `prefix` ("$" or nothing) and the first `count` names.
inline std::string fieldPathText(std::string_view prefix, const std::vector<std::string>& path,
                                 size_t count) {
    std::string out(prefix);
    for (size_t i = 0; i < count; ++i) {
        out += '.';
        out += path[i];
    }
    return out;
}

struct Literal {
    Json value;
};

struct FuncRef {
    std::string name;
    Builtin builtin = Builtin::none;
    const TemplateFunc* custom = nullptr;  // points into the tree's own function table
};

struct Pipeline;

// "(pipeline)" with an optional field chain after it: "(f .A).B".
struct SubPipeline {
    std::unique_ptr<Pipeline> pipe;
    std::vector<std::string> path;
};

using Operand = std::variant<FieldRef, Literal, FuncRef, SubPipeline>;

// A function with its arguments, or a single value. In a pipeline "a | f x" the value of the
// previous command is passed to f as its last argument.
struct Command {
    std::vector<Operand> operands;
    int line = 0;
};

struct Pipeline {
    std::vector<Command> commands;
    int line = 0;
};

struct Node;
using NodeList = std::vector<Node>;

struct TextNode {
    std::string text;
};

struct ActionNode {
    Pipeline pipe;
};

// {{if}} and {{range}}; "else if" is an IfNode alone in `otherwise`.
struct IfNode {
    Pipeline pipe;
    NodeList then;
    NodeList otherwise;
};

struct RangeNode {
    Pipeline pipe;
    NodeList body;
    NodeList otherwise;  // run when there is nothing to iterate over
};

struct Node {
    std::variant<TextNode, ActionNode, IfNode, RangeNode> v;
};

struct Tree {
    std::string name;
    FuncMap funcs;
    NodeList root;
    size_t textSize = 0;  // bytes of literal text, a first guess of the output size
};

}  // namespace tamrel::tmpl
