/*
 * Stands in for a live connection by answering each http::RequestSource call from public fields
 * that a test fills in beforehand. The returned views point into those fields, so changing a field
 * can invalidate a view taken earlier.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/context.hpp"

namespace tamrel::test {

// A request made up in a test: headers, query and body as given.
class FakeRequest : public http::RequestSource {
  public:
    std::map<std::string, std::string> headers;
    std::map<std::string, std::string> queryValues;
    // Independent of queryValues: a test that needs both forms sets both.
    std::string rawQueryText;
    std::string peer = "192.0.2.1";
    std::string bodyText;
    bool localProxy = false;

    std::string_view header(std::string_view name) const override {
        // The match is exact, case included.
        auto it = headers.find(std::string(name));
        return it == headers.end() ? std::string_view() : std::string_view(it->second);
    }
    std::optional<std::string_view> query(std::string_view name) const override {
        auto it = queryValues.find(std::string(name));
        // A missing parameter gives nullopt, while one present without a value gives an empty
        // view.
        if (it == queryValues.end()) return std::nullopt;
        return std::string_view(it->second);
    }
    std::string_view rawQuery() const override { return rawQueryText; }
    std::string_view peerAddress() const override { return peer; }
    bool fromLocalProxy() const override { return localProxy; }
    bool readBody(const std::function<bool(std::string_view)>& sink) override {
        // The whole body arrives in one call, even when empty.
        return sink(bodyText);
    }
};

}  // namespace tamrel::test
