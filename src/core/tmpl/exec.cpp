/*
 * Renders a parsed template by recursion: walk goes through a node list in order, visit acts on
 * one node, and actions, conditions and ranges get their value from evalPipeline. Paths marked as
 * starting at the root read root_, the others read dot, which only a range body changes. Output
 * goes straight into the caller's string, so text written before an error stays there. The first
 * error ends the whole render.
 */
#include "core/tmpl/exec.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/tmpl/builtins.hpp"
#include "core/tmpl/lexer.hpp"

namespace tamrel::tmpl {

namespace {

// A value met while rendering: a reference into the data or the tree when it comes from there,
// so walking the data copies nothing; a value of its own when a function made it.
class Value {
  public:
    // Stores only the address, so the value must outlive this Value, as the data and the tree do.
    static Value ref(const Json& j) {
        Value v;
        v.ref_ = &j;
        return v;
    }
    static Value own(Json j) {
        Value v;
        v.owned_.emplace(std::move(j));
        return v;
    }
    // The built-ins' flags refer to shared constants rather than build a value each time.
    static Value flag(bool b) {
        static const Json yes = true;
        static const Json no = false;
        return ref(b ? yes : no);
    }
    // Works out the owned value's address on each call, because moving a Value moves what it owns.
    // A reference to an owned value is good only until its Value is moved or destroyed.
    const Json& get() const { return owned_ ? *owned_ : *ref_; }
    bool isRef() const { return !owned_; }

  private:
    const Json* ref_ = nullptr;
    std::optional<Json> owned_;
};

class Executor {
  public:
    Executor(const Tree& tree, const Json& root, std::string& out)
        : tree_(tree), root_(root), out_(out) {}

    Result<> walk(const NodeList& list, const Json& dot) {
        for (const Node& node : list) {
            Result<> r = visit(node, dot);
            if (!r) return r;
        }
        return {};
    }

  private:
    Result<> visit(const Node& node, const Json& dot) {
        if (const auto* text = std::get_if<TextNode>(&node.v)) {
            out_ += text->text;
            return {};
        }
        if (const auto* action = std::get_if<ActionNode>(&node.v)) {
            auto v = evalPipeline(action->pipe, dot);
            if (!v) return std::unexpected(std::move(v.error()));
            printValue(v->get(), out_);
            return {};
        }
        if (const auto* cond = std::get_if<IfNode>(&node.v)) {
            auto v = evalPipeline(cond->pipe, dot);
            if (!v) return std::unexpected(std::move(v.error()));
            return walk(truth(v->get()) ? cond->then : cond->otherwise, dot);
        }
        return walkRange(std::get<RangeNode>(node.v), dot);
    }

    // Lists in order, objects in the order of their sorted keys; null has nothing to iterate.
    Result<> walkRange(const RangeNode& range, const Json& dot) {
        // v must stay alive through the loops below: when a function made the list, the elements
        // live inside v, and each becomes dot for the body by reference.
        auto v = evalPipeline(range.pipe, dot);
        if (!v) return std::unexpected(std::move(v.error()));
        const Json& target = v->get();
        if (target.is_array()) {
            if (target.empty()) return walk(range.otherwise, dot);
            for (const Json& element : target) {
                Result<> r = walk(range.body, element);
                if (!r) return r;
            }
            return {};
        }
        if (target.is_object()) {
            if (target.empty()) return walk(range.otherwise, dot);
            // Sorting pointers leaves the data untouched and copies no element. Keys b, a, c run
            // the body for a, then b, then c.
            std::vector<std::pair<const std::string*, const Json*>> items;
            items.reserve(target.size());
            for (auto it = target.begin(); it != target.end(); ++it) {
                items.emplace_back(&it.key(), &*it);
            }
            std::ranges::sort(items, {}, [](const auto& kv) { return *kv.first; });
            for (const auto& item : items) {
                Result<> r = walk(range.body, *item.second);
                if (!r) return r;
            }
            return {};
        }
        if (target.is_null()) return walk(range.otherwise, dot);
        return error(range.pipe.line, fmt::format("range can't iterate over {}", dumpJson(target)));
    }

    Result<Value> evalPipeline(const Pipeline& pipe, const Json& dot) {
        // Holds the previous command's result, null for the first command. A command may move the
        // value out, since the slot is refilled right after. The final return needs at least one
        // command to have run.
        std::optional<Value> piped;
        for (const Command& cmd : pipe.commands) {
            auto v = evalCommand(cmd, dot, piped ? &*piped : nullptr);
            if (!v) return v;
            piped = std::move(*v);
        }
        return std::move(*piped);
    }

    Result<Value> evalCommand(const Command& cmd, const Json& dot, Value* piped) {
        const auto* fn = std::get_if<FuncRef>(&cmd.operands.front());
        // Only a function uses a piped value or further operands; any other first operand is the
        // result by itself.
        if (fn == nullptr) return evalOperand(cmd.operands.front(), dot, cmd.line);
        std::span<const Operand> args(cmd.operands.begin() + 1, cmd.operands.end());
        if (fn->custom != nullptr) return callCustom(*fn, args, dot, piped, cmd.line);
        return callBuiltin(*fn, args, dot, piped, cmd.line);
    }

    Result<Value> evalOperand(const Operand& operand, const Json& dot, int line) {
        if (const auto* field = std::get_if<FieldRef>(&operand)) {
            return walkPath(Value::ref(field->fromRoot ? root_ : dot), field->path,
                            field->fromRoot ? "$" : "", line);
        }
        if (const auto* literal = std::get_if<Literal>(&operand)) return Value::ref(literal->value);
        if (const auto* fn = std::get_if<FuncRef>(&operand)) {
            // A function named as an argument is called without arguments.
            if (fn->custom != nullptr) return callCustom(*fn, {}, dot, nullptr, line);
            return callBuiltin(*fn, {}, dot, nullptr, line);
        }
        const auto& sub = std::get<SubPipeline>(operand);
        auto v = evalPipeline(*sub.pipe, dot);
        if (!v || sub.path.empty()) return v;
        return walkPath(std::move(*v), sub.path, "", line, "the bracketed value");
    }

    // `prefix` starts the path in messages ("$" or nothing); `baseName` names the value the path
    // starts from.
    Result<Value> walkPath(Value base, const std::vector<std::string>& path,
                           std::string_view prefix, int line, std::string_view baseName = {}) {
        if (path.empty()) return base;
        const Json* cur = &base.get();
        for (size_t i = 0; i < path.size(); ++i) {
            if (!cur->is_object()) {
                // With path A, B and a text under A, the loop fails at i = 1: the message names
                // the first two steps as the field and the first one as its parent. At i = 0 no
                // step has been taken, so the starting value is named instead.
                std::string parent = fieldPathText(prefix, path, i);
                if (i == 0) parent = !baseName.empty() ? baseName : prefix.empty() ? "." : prefix;
                return error(line, fmt::format("can't evaluate field {}: {} is {}",
                                               fieldPathText(prefix, path, i + 1), parent,
                                               cur->type_name()));
            }
            auto it = cur->find(path[i]);
            // An absent key is an error, while a key holding null passes and fails only if another
            // step follows.
            if (it == cur->end()) {
                return error(line,
                             fmt::format("missing field {}", fieldPathText(prefix, path, i + 1)));
            }
            cur = &*it;
        }
        // A part of a value a function made has to outlive that value.
        return base.isRef() ? Value::ref(*cur) : Value::own(*cur);
    }

    Result<Value> callCustom(const FuncRef& fn, std::span<const Operand> operands, const Json& dot,
                             Value* piped, int line) {
        // Keeps the arguments alive for the call, because args holds only pointers to them. Those
        // are taken after the last push_back, when the elements no longer move.
        std::vector<Value> values;
        values.reserve(operands.size() + 1);
        for (const Operand& operand : operands) {
            auto v = evalOperand(operand, dot, line);
            if (!v) return v;
            values.push_back(std::move(*v));
        }
        // The piped value comes last: .X | f 1 calls f with 1, then .X.
        if (piped != nullptr) values.push_back(std::move(*piped));
        std::vector<const Json*> args;
        args.reserve(values.size());
        for (const Value& v : values) args.push_back(&v.get());
        auto result = (*fn.custom)(args);
        if (!result) return callError(fn, line, std::move(result.error()));
        return Value::own(std::move(*result));
    }

    // Needs at least one argument, given or piped, since argument 0 is read unchecked. The
    // comparisons are what is left for the loop after the switch.
    Result<Value> callBuiltin(const FuncRef& fn, std::span<const Operand> operands, const Json& dot,
                              Value* piped, int line) {
        size_t count = operands.size() + (piped != nullptr ? 1 : 0);
        // Arguments are evaluated only as far as needed: and/or stop at the deciding one.
        auto arg = [&](size_t i) -> Result<Value> {
            // A piped value has the last index and is moved out, so that index may be asked for
            // only once.
            if (i < operands.size()) return evalOperand(operands[i], dot, line);
            return std::move(*piped);
        };
        switch (fn.builtin) {
            case Builtin::and_:
            case Builtin::or_: {
                // or stops at the first true argument, and at the first false one. The result is
                // that argument itself, not a flag: or 0 "" "a" passes over 0 and "", then returns
                // "a" untested because it is the last.
                bool stopOn = fn.builtin == Builtin::or_;
                for (size_t i = 0;; ++i) {
                    auto v = arg(i);
                    if (!v || i + 1 == count || truth(v->get()) == stopOn) return v;
                }
            }
            case Builtin::not_: {
                auto v = arg(0);
                if (!v) return v;
                return Value::flag(!truth(v->get()));
            }
            case Builtin::len: {
                auto v = arg(0);
                if (!v) return v;
                auto n = length(v->get());
                if (!n) return callError(fn, line, std::move(n.error()));
                return Value::own(std::move(*n));
            }
            default:
                break;
        }
        // eq is true when the first argument equals any of the others.
        auto first = arg(0);
        if (!first) return first;
        // Operators other than eq answer after the first pair. eq 3 1 3 compares 3 with 1, goes
        // on, then compares 3 with 3 and returns true.
        for (size_t i = 1; i < count; ++i) {
            auto other = arg(i);
            if (!other) return other;
            auto r = compare(fn.builtin, first->get(), other->get());
            if (!r) return callError(fn, line, std::move(r.error()));
            if (*r || fn.builtin != Builtin::eq) return Value::flag(*r);
        }
        return Value::flag(false);
    }

    // Adds the position and function name to an error from the function itself; errors from
    // evaluating its arguments pass through without this.
    std::unexpected<Error> callError(const FuncRef& fn, int line, Error cause) const {
        return wrap(fmt::format("template: {}:{}: error calling {}", tree_.name, line, fn.name),
                    std::move(cause));
    }

    std::unexpected<Error> error(int line, std::string_view message) const {
        return std::unexpected(templateError(tree_.name, line, message));
    }

    // These refer to the arguments of execute, whose temporary Executor lasts for that one call.
    const Tree& tree_;
    const Json& root_;
    std::string& out_;
};

}  // namespace

Result<> execute(const Tree& tree, const Json& data, std::string& out) {
    return Executor(tree, data, out).walk(tree.root, data);
}

}  // namespace tamrel::tmpl
