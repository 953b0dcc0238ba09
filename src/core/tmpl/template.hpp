#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::tmpl {

// A function a template may call by name. It gets its arguments as references into the data or
// the template's literals, so calling it copies nothing.
using TemplateFunc = std::function<Result<Json>(std::span<const Json* const> args)>;
using FuncMap = std::map<std::string, TemplateFunc, std::less<>>;

struct Tree;

// A parsed text template of the configuration files the agent writes (nginx, Apache, PHP-FPM).
// Parsed once and never changed, so one instance may render on many threads at the same time;
// copies share the parsed tree.
class Template {
  public:
    // Fails with "template: NAME:LINE: ..." on a syntax error or a call of a function that is
    // neither built in nor in `funcs`.
    static Result<Template> parse(std::string_view name, std::string_view text,
                                  const FuncMap& funcs = {});

    // Renders the template over `data`, which is read in place. A field the template names but
    // the data lacks is an error ("template: NAME:LINE: missing field .A.B").
    Result<std::string> render(const Json& data) const;

    const std::string& name() const;

  private:
    explicit Template(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

    std::shared_ptr<const Tree> tree_;
};

}  // namespace tamrel::tmpl
