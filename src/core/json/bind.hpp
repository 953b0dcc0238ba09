#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel {

class JsonBinder;

// A request record: a struct that names its fields to a binder.
template <class T>
concept BindableRecord = requires(T t, JsonBinder& b) {
    t.bindFields(b);
};

// Binds the keys of one JSON object into a request record. Unknown keys are ignored, a value of
// the wrong type fails, and a required field fails when it is absent or holds its zero value
// (empty text, 0, false, an absent list). The first failure is kept; later calls do nothing.
class JsonBinder {
  public:
    explicit JsonBinder(const Json& object) : object_(object) {}

    template <class T>
    JsonBinder& required(std::string_view key, T& out) {
        if (!error_.empty()) return *this;
        const Json* v = find(key);
        if (v != nullptr && !read(*v, key, out)) return *this;
        if (v == nullptr || isZero(*v, out)) {
            error_ = fmt::format("field \"{}\" is required", key);
        }
        return *this;
    }

    template <class T>
    JsonBinder& optional(std::string_view key, T& out) {
        if (!error_.empty()) return *this;
        if (const Json* v = find(key)) read(*v, key, out);
        return *this;
    }

    const std::string& error() const { return error_; }

  private:
    const Json* find(std::string_view key) const {
        if (!object_.is_object()) return nullptr;
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    bool typeError(std::string_view key, const Json& v, std::string_view want) {
        error_ = fmt::format("field \"{}\": cannot bind JSON {} into {}", key, v.type_name(), want);
        return false;
    }

    bool read(const Json& v, std::string_view key, std::string& out) {
        if (v.is_null()) return true;
        if (!v.is_string()) return typeError(key, v, "a string");
        out = v.get_ref<const std::string&>();
        return true;
    }

    bool read(const Json& v, std::string_view key, bool& out) {
        if (v.is_null()) return true;
        if (!v.is_boolean()) return typeError(key, v, "a boolean");
        out = v.get<bool>();
        return true;
    }

    template <std::integral T>
    bool read(const Json& v, std::string_view key, T& out) {
        if (v.is_null()) return true;
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return typeError(key, v, "a number in range");
            }
            out = static_cast<T>(u);
            return true;
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) return typeError(key, v, "an unsigned number");
            } else {
                if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                    return typeError(key, v, "a number in range");
                }
            }
            out = static_cast<T>(i);
            return true;
        }
        return typeError(key, v, "a whole number");
    }

    bool read(const Json& v, std::string_view key, double& out) {
        if (v.is_null()) return true;
        if (!v.is_number()) return typeError(key, v, "a number");
        out = v.get<double>();
        return true;
    }

    bool read(const Json& v, std::string_view key, Json& out) {
        out = v;
        return true;
    }

    template <class T>
    bool read(const Json& v, std::string_view key, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        T value{};
        if (!read(v, key, value)) return false;
        out = std::move(value);
        return true;
    }

    template <class T>
    bool read(const Json& v, std::string_view key, std::vector<T>& out) {
        if (v.is_null()) return true;
        if (!v.is_array()) return typeError(key, v, "a list");
        out.clear();
        out.reserve(v.size());
        for (const Json& item : v) {
            T value{};
            if (!read(item, key, value)) return false;
            out.push_back(std::move(value));
        }
        return true;
    }

    template <class T>
    bool read(const Json& v, std::string_view key, std::map<std::string, T>& out) {
        if (v.is_null()) return true;
        if (!v.is_object()) return typeError(key, v, "an object");
        out.clear();
        for (auto it = v.begin(); it != v.end(); ++it) {
            T value{};
            if (!read(it.value(), key, value)) return false;
            out.emplace(it.key(), std::move(value));
        }
        return true;
    }

    template <BindableRecord T>
    bool read(const Json& v, std::string_view key, T& out) {
        if (v.is_null()) return true;
        if (!v.is_object()) return typeError(key, v, "an object");
        JsonBinder nested(v);
        out.bindFields(nested);
        if (!nested.error_.empty()) {
            error_ = fmt::format("{}.{}", key, nested.error_);
            return false;
        }
        return true;
    }

    template <class T>
    static bool isZero(const Json& v, const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            return value.empty();
        } else if constexpr (std::is_same_v<T, bool>) {
            return !value;
        } else if constexpr (std::is_arithmetic_v<T>) {
            return value == T{};
        } else {
            return v.is_null();  // lists, maps and records: only an absent value counts as zero
        }
    }

    const Json& object_;
    std::string error_;
};

// Parses `body` and binds it into a new record of type T. An empty body, text that is not JSON
// and JSON that is not an object fail, as does any field rule of JsonBinder.
template <BindableRecord T>
Result<T> bindJson(std::string_view body) {
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        return fail(body.empty() ? "request body is empty" : "request body is not valid JSON");
    }
    if (!parsed.is_object() && !parsed.is_null()) {
        return failf("request body must be a JSON object, not {}", parsed.type_name());
    }
    T record{};
    JsonBinder binder(parsed);
    record.bindFields(binder);
    if (!binder.error().empty()) return fail(binder.error(), ErrorCode::invalidInput);
    return record;
}

}  // namespace tamrel
