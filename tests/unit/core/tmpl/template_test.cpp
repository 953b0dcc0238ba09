/*
 * Checks the template language from text to output: a template is parsed, rendered over a JSON
 * record, and its output or error text compared as a whole. One helper folds parsing, rendering
 * and both kinds of failure into a single string, and another runs tables of cases through it, so
 * a case looks the same whichever step refuses it. Functions are handed over when parsing, which
 * is how the vhost functions join the built-in ones. The final test renders one parsed template
 * from several threads at once.
 */
#include "core/tmpl/template.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/tmpl/vhost_funcs.hpp"

namespace tamrel::tmpl {
namespace {

// One template over one data record: the output, or the error of parsing or rendering.
struct Case {
    const char* name;
    std::string text;
    std::string data;  // JSON
    // For a failing case this is the bare error text; expectCases adds the "ERROR " mark.
    std::string want;
    bool fails = false;
};

// The template name is fixed, so expected errors start with "template: t.tmpl:" and the line. A
// parse error returns before the data is even read.
std::string run(const std::string& text, const std::string& data, const FuncMap& funcs = {}) {
    auto t = Template::parse("t.tmpl", text, funcs);
    if (!t) return "ERROR " + t.error().text();
    auto out = t->render(Json::parse(data));
    if (!out) return "ERROR " + out.error().text();
    return *out;
}

void expectCases(const std::vector<Case>& cases, const FuncMap& funcs = {}) {
    for (const Case& c : cases) {
        // The mark keeps the two outcomes apart: a template that merely prints the expected error
        // text doesn't pass as a failure.
        std::string want = c.fails ? "ERROR " + c.want : c.want;
        EXPECT_EQ(run(c.text, c.data, funcs), want) << c.name;
    }
}

// An absent field is an error even inside a condition, so a misspelt name can't quietly render as
// nothing. A field that is present but null is allowed: it prints "<no value>" alone, "<nil>"
// inside a list, and counts as empty in range.
TEST(Template, FieldsRangesAndRoot) {
    expectCases({
        {"fields and nested fields", "{{.Domain}} {{.A.B}}", R"({"Domain":"x.de","A":{"B":"y"}})",
         "x.de y"},
        {"dot is the element inside range", "{{range .Aliases}}[{{.}}]{{end}}",
         R"({"Aliases":["a","b"]})", "[a][b]"},
        {"$ reaches the record inside range", "{{range .Subs}}{{.Name}}:{{$.User}} {{end}}{{$}}",
         R"({"Subs":[{"Name":"s1"},{"Name":"s2"}],"User":"u"})",
         "s1:u s2:u map[Subs:[map[Name:s1] map[Name:s2]] User:u]"},
        {"nested range", "{{range .Rows}}{{range .}}{{.}},{{end}};{{end}}",
         R"({"Rows":[[1,2],[],[3]]})", "1,2,;;3,;"},
        {"range over an object in key order", "{{range .M}}{{.}} {{end}}", R"({"M":{"b":2,"a":1}})",
         "1 2 "},
        {"range else on empty list and null",
         "{{range .L}}x{{else}}none{{end}}|{{range .N}}x{{else}}none{{end}}",
         R"({"L":[],"N":null})", "none|none"},
        {"printed forms", "{{.I}} {{.U}} {{.F}} {{.G}} {{.B}} {{.N}} {{.L}}",
         R"({"I":-3,"U":18446744073709551615,"F":1.5,"G":1e6,"B":true,"N":null,"L":[1,"a",null]})",
         "-3 18446744073709551615 1.5 1e+06 true <no value> [1 a <nil>]"},
        {"literals and escapes",
         R"({{"a\tb\u00e9"}}|{{`raw\n`}}|{{-3}}|{{0x1F}}|{{true}}|{{2.50}})", "{}",
         "a\tb\u00e9|raw\\n|-3|31|true|2.5"},
        {"parenthesised pipeline with field chain and pipe",
         "{{(.A).B}} {{.L | len}} {{.T | eq \"x\"}}", R"({"A":{"B":"c"},"L":[1,2,3],"T":"x"})",
         "c 3 true"},
        {"missing field", "a\n\n{{.Domain.Nme}}", R"({"Domain":{"Name":"x"}})",
         "template: t.tmpl:3: missing field .Domain.Nme", true},
        {"missing field through $", "{{range .L}}\n{{$.User}}{{end}}", R"({"L":[1]})",
         "template: t.tmpl:2: missing field $.User", true},
        {"missing field even when the condition would be false", "{{if .Absent}}x{{end}}", "{}",
         "template: t.tmpl:1: missing field .Absent", true},
        {"field of a text", "{{.A.B}}", R"({"A":"s"})",
         "template: t.tmpl:1: can't evaluate field .A.B: .A is string", true},
        {"range over a text", "{{range .A}}{{end}}", R"({"A":"s"})",
         "template: t.tmpl:1: range can't iterate over \"s\"", true},
    });
}

TEST(Template, ConditionsAndComparisons) {
    // "else if" opens no block of its own, so a single {{end}} closes the whole chain.
    const std::string chain =
        R"({{if eq .AppType "php"}}P{{- else if eq .AppType "static"}}S{{else}}O{{end}})";
    // The brackets make each comparison one operand of "or"; without them the words would all be
    // arguments of the same call.
    const std::string proxied =
        R"({{if or (eq .AppType "nodejs") (eq .AppType "python") (eq .AppType "container")}}proxy{{else}}direct{{end}})";
    // Zero, null and anything empty count as false. The text "0" and the list [0] are true because
    // they are not empty.
    const std::string truthy = "{{if .V}}T{{else}}F{{end}}";
    // Numbers compare by value across signed, unsigned and real types: if -1 were converted to
    // unsigned it would become huge, and "gt .U -1" would fail for 5. "eq" with several operands
    // asks whether the first equals one of the others. "and" and "or" return an operand, not a
    // flag: "and 1 0 2" gives 0, and "or 0 \"\"" gives the last, empty one. They stop at the
    // deciding operand, so .Missing is not looked up there and raises no error.
    expectCases({
        {"else-if chain: first", chain, R"({"AppType":"php"})", "P"},
        {"else-if chain: second", chain, R"({"AppType":"static"})", "S"},
        {"else-if chain: else", chain, R"({"AppType":"nodejs"})", "O"},
        {"or over brackets: hit", proxied, R"({"AppType":"python"})", "proxy"},
        {"or over brackets: miss", proxied, R"({"AppType":"php"})", "direct"},
        {"false", truthy, R"({"V":false})", "F"},
        {"zero", truthy, R"({"V":0})", "F"},
        {"real zero", truthy, R"({"V":0.0})", "F"},
        {"empty text", truthy, R"({"V":""})", "F"},
        {"empty list", truthy, R"({"V":[]})", "F"},
        {"empty object", truthy, R"({"V":{}})", "F"},
        {"null", truthy, R"({"V":null})", "F"},
        {"text zero", truthy, R"({"V":"0"})", "T"},
        {"list of zero", truthy, R"({"V":[0]})", "T"},
        {"negative", truthy, R"({"V":-1})", "T"},
        {"le at the bound", "{{if le .MaxChildren 3}}small{{else}}big{{end}}",
         R"({"MaxChildren":3})", "small"},
        {"le above the bound", "{{if le .MaxChildren 3}}small{{else}}big{{end}}",
         R"({"MaxChildren":4})", "big"},
        {"unsigned against negative", "{{gt .U -1}} {{lt -1 .U}} {{eq .U 5}}", R"({"U":5})",
         "true true true"},
        {"whole against real", "{{lt 2 2.5}} {{eq 3 3.0}} {{ge 3 3}} {{gt 2.5 3}}", "{}",
         "true true true false"},
        {"texts", R"({{lt "a" "b"}} {{ne "a" "b"}} {{eq "a" "a"}} {{le "b" "a"}})", "{}",
         "true true true false"},
        {"eq against several", R"({{eq .T "a" "b" "c"}} {{eq .T "a" "b"}})", R"({"T":"c"})",
         "true false"},
        {"null equals only null", "{{eq .N .N}} {{eq .N 0}} {{ne .N \"\"}}", R"({"N":null})",
         "true false true"},
        {"and/or return the deciding operand",
         R"({{and 1 0 2}} {{and 1 2}} {{or 0 "" "x"}} {{or 0 ""}})", "{}", "0 2 x "},
        {"not", "{{not .E}} {{not (and 1 .E)}} {{not 1}}", R"({"E":""})", "true true false"},
        {"or stops at the deciding operand", "{{or .A .Missing}}", R"({"A":"yes"})", "yes"},
        {"and stops at the deciding operand", "{{and .A .Missing}}", R"({"A":false})", "false"},
        {"text against number", "{{eq .A 1}}", R"({"A":"1"})",
         "template: t.tmpl:1: error calling eq: incompatible types for comparison: string and "
         "number",
         true},
        {"flags are not ordered", "{{lt true false}}", "{}",
         "template: t.tmpl:1: error calling lt: invalid type for comparison: boolean", true},
        {"lists are not comparable", "{{eq .L .L}}", R"({"L":[1]})",
         "template: t.tmpl:1: error calling eq: non-comparable type array", true},
    });
}

TEST(Template, TrimMarkersAndComments) {
    expectCases({
        {"both sides, line ends included", "a  \n {{- .X -}} \n\t b", R"({"X":"X"})", "aXb"},
        {"only the marked side", "a {{- .X}} b {{.X -}} c", R"({"X":"X"})", "aX b Xc"},
        {"block with trimmed lines", "server {\n    {{- if .On}}\n    gzip on;\n    {{- end}}\n}\n",
         R"({"On":true})", "server {\n    gzip on;\n}\n"},
        {"block with trimmed lines, off",
         "server {\n    {{- if .On}}\n    gzip on;\n    {{- end}}\n}\n", R"({"On":false})",
         "server {\n}\n"},
        {"comments print nothing", "x {{/* a\ncomment */}} y{{- /* t */ -}}\n z", "{}", "x  yz"},
        {"a dash without a space is a number", "{{-3}}", "{}", "-3"},
        {"line count across comments and trims", "{{/*\n\n*/}}\n{{- .Nope}}", "{}",
         "template: t.tmpl:4: missing field .Nope", true},
    });
}

TEST(Template, ParseErrorsNameTemplateAndLine) {
    expectCases({
        {"end without block", "line1\n{{end}}", "{}", "template: t.tmpl:2: unexpected {{end}}",
         true},
        {"else without block", "{{else}}", "{}", "template: t.tmpl:1: unexpected {{else}}", true},
        {"unclosed if", "{{if .A}}\nx\n", "{}", "template: t.tmpl:3: unexpected EOF", true},
        {"unclosed range in else-if", "{{if .A}}{{else if .B}}{{range .C}}{{end}}", "{}",
         "template: t.tmpl:1: unexpected EOF", true},
        {"second else", "{{if 1}}{{else}}\n{{else}}{{end}}", "{}",
         "template: t.tmpl:2: expected end; found {{else}}", true},
        {"else if in range", "{{range .L}}{{else if 1}}{{end}}", "{}",
         "template: t.tmpl:1: unexpected <if> in else", true},
        {"unknown function", "\n\n{{- if isSet .A}}{{end}}", "{}",
         "template: t.tmpl:3: function \"isSet\" not defined", true},
        {"unknown function in an unused branch", "{{if false}}{{http2listen \"443\"}}{{end}}", "{}",
         "template: t.tmpl:1: function \"http2listen\" not defined", true},
        {"unclosed action", "ok\n{{.A\n", "{}", "template: t.tmpl:2: unclosed action", true},
        {"unclosed comment", "{{/* x", "{}", "template: t.tmpl:1: unclosed comment", true},
        {"comment with trailing text", "{{/* x */ .A}}", "{}",
         "template: t.tmpl:1: comment ends before closing delimiter", true},
        {"unterminated text", "{{\"abc}}", "{}", "template: t.tmpl:1: unterminated quoted string",
         true},
        {"empty condition", "{{if}}{{end}}", "{}", "template: t.tmpl:1: missing value for if",
         true},
        {"empty action", "{{ }}", "{}", "template: t.tmpl:1: missing value for command", true},
        {"built-in argument count", "{{not 1 2}}", "{}",
         "template: t.tmpl:1: wrong number of args for not: want 1 got 2", true},
        {"eq needs two", "{{eq 1}}", "{}",
         "template: t.tmpl:1: wrong number of args for eq: want at least 2 got 1", true},
        {"argument to a value", "{{.A 1}}", "{}",
         "template: t.tmpl:1: can't give argument to non-function", true},
        {"value as a pipeline stage", "{{1 | .A}}", "{}",
         "template: t.tmpl:1: non executable command in pipeline stage 2", true},
        {"named variables are not part of the language", "{{$x}}", "{}",
         "template: t.tmpl:1: undefined variable \"$x\"", true},
        {"unclosed bracket", "{{(eq 1 1}}", "{}", "template: t.tmpl:1: unclosed left paren", true},
        {"stray bracket", "{{eq 1 1)}}", "{}", "template: t.tmpl:1: unexpected right paren", true},
        {"bad number", "{{3x}}", "{}", "template: t.tmpl:1: bad number syntax: \"3x\"", true},
    });
}

TEST(VhostFuncs, Http2ListenLinesInBothForms) {
    // The flag picks between a separate "http2 on;" line and "http2" on the listen lines. The
    // result is already indented and has no final line end, since the template supplies its own.
    EXPECT_EQ(http2ListenLines("443", true),
              "    listen 443 ssl;\n    listen [::]:443 ssl;\n    http2 on;");
    EXPECT_EQ(http2ListenLines("3443", false),
              "    listen 3443 ssl http2;\n    listen [::]:3443 ssl http2;");
}

TEST(VhostFuncs, Http2ListenAsksTheProbeOnlyWhenRendering) {
    std::atomic<int> asked = 0;
    // The function map is a temporary that is gone before render runs, so the template must keep
    // the functions itself. They refer to asked, which is declared first and so outlives the
    // template.
    auto t = Template::parse("nginx_vhost.tmpl", "server {\n{{http2listen \"443\"}}\n}",
                             vhostTemplateFuncs([&] {
                                 ++asked;
                                 return true;
                             }));
    ASSERT_TRUE(t) << t.error().text();
    // Parsing only has to know that the name exists; asking the probe here would tie loading a
    // template to the state of the host.
    EXPECT_EQ(asked, 0);
    auto out = t->render(Json::object());
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, "server {\n    listen 443 ssl;\n    listen [::]:443 ssl;\n    http2 on;\n}");
    EXPECT_EQ(asked, 1);

    expectCases(
        {{"old nginx form", "{{http2listen \"443\"}}", "{}",
          "    listen 443 ssl http2;\n    listen [::]:443 ssl http2;"},
         {"port as a number", "\n{{http2listen 443}}", "{}",
          "template: t.tmpl:2: error calling http2listen: want one text argument, the port", true}},
        vhostTemplateFuncs([] { return false; }));
}

TEST(Template, RendersConcurrentlyFromOneParse) {
    // The marker before "if" removes the line feed after the range, so the last word follows the
    // list directly.
    auto t = Template::parse("pool.tmpl",
                             "[{{.Username}}]\n{{range .L}}{{.}}{{$.Username}}{{end}}\n"
                             "{{- if le .MaxChildren 2}}ondemand{{else}}dynamic{{end}}");
    ASSERT_TRUE(t) << t.error().text();
    std::atomic<int> wrong = 0;
    // The threads are declared after the template and the counter, so they are joined before
    // either is destroyed, even if the test leaves early.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        // The loop index is copied because it changes while the thread runs; a reference would
        // read another thread's number or a dead variable.
        threads.emplace_back([&, i] {
            Json data = {{"Username", "u" + std::to_string(i)}, {"L", {1, 2}}, {"MaxChildren", i}};
            std::string u = "u" + std::to_string(i);
            // For i = 2 this is "[u2]\n1u22u2ondemand", and from 3 on it ends in "dynamic". Since
            // each thread has its own name and bound, data leaking between renders would show up
            // as a wrong text.
            std::string want = "[" + u + "]\n1" + u + "2" + u + (i <= 2 ? "ondemand" : "dynamic");
            for (int n = 0; n < 300; ++n) {
                auto out = t->render(data);
                // Mismatches are only counted here, in an atomic because all threads share it, and
                // judged once after the join.
                if (!out || *out != want) ++wrong;
            }
        });
    }
    // Destroying a jthread joins it, so the count is final before it is checked.
    threads.clear();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tamrel::tmpl
