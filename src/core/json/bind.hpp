#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/json/json.hpp"

namespace tamrel {

// A request record: a record that lists its fields (core/json/fields.hpp).
template <class T>
concept BindableRecord = DescribedRecord<T>;

// Binds the keys of one JSON object into a request record by its field list. Unknown keys are
// ignored, a value of the wrong type fails, and a required field fails when it is absent or holds
// its zero value (empty text, 0, false, an absent list). Every text read (a field's, a list
// item's, a map key or value, a text anywhere in a raw JSON field) refuses a NUL character, and
// each value keeps the rules declared with its field (field_rules.hpp). The first failure is
// kept; later fields are not read.
class JsonBinder {
  public:
    explicit JsonBinder(const Json& object) : object_(object) {}
    // Binds out of a parsed value the caller gives up: texts and raw JSON values move into the
    // record instead of being copied, so a large body's text is not held twice while it is bound.
    // `object` is left holding emptied texts.
    explicit JsonBinder(Json&& object) : object_(object), takes_(true) {}

    template <BindableRecord T>
    void record(T& out) {
        auto bind = [&](std::string_view key, auto& value, const auto& listed) {
            field(key, value, listed.required, listed.rules);
        };
        detail::forEachField(out, {}, bind);
    }

    const std::string& error() const { return error_; }

  private:
    template <class V>
    void field(std::string_view key, V& out, bool required, const FieldRules& rules) {
        if (!error_.empty()) return;
        const Json* v = find(key);
        // Taken before reading, which may move the value out.
        bool absent = v == nullptr || v->is_null();
        rules_ = &rules;
        bool bound = v == nullptr || read(*v, key, out);
        rules_ = &noRules;
        if (!bound) return;
        if (required && (v == nullptr || isZero(absent, out))) requiredMissing(key);
    }

    bool keepsTextRules(std::string_view key, std::string_view text);
    // A text the field's own rules do not measure (a map key, a text in a raw JSON field).
    bool keepsNulRule(std::string_view key, std::string_view text);
    bool allTextsKeepNulRule(std::string_view key, const Json& v);
    bool keepsRange(std::string_view key, double value);

    const Json* find(std::string_view key) const;
    void requiredMissing(std::string_view key);
    bool typeError(std::string_view key, const Json& v, std::string_view want);

    bool read(const Json& v, std::string_view key, std::string& out);
    bool read(const Json& v, std::string_view key, bool& out);
    bool read(const Json& v, std::string_view key, double& out);
    bool read(const Json& v, std::string_view key, Json& out);
    // A whole number of JSON into [low, high]; `out` holds it as signed or unsigned bits.
    bool readWhole(const Json& v, std::string_view key, std::int64_t low, std::uint64_t high,
                   std::uint64_t& out);

    template <std::integral T>
    bool read(const Json& v, std::string_view key, T& out) {
        std::uint64_t bits = 0;
        if (!readWhole(v, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                       bits)) {
            return false;
        }
        if (v.is_null()) return true;
        out = static_cast<T>(bits);
        return keepsRange(key, static_cast<double>(out));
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
            if (!keepsNulRule(key, std::string_view(it.key()))) return false;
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
        nested.takes_ = takes_;
        nested.record(out);
        return nestedResult(key, nested);
    }
    bool nestedResult(std::string_view key, const JsonBinder& nested);

    template <class T>
    static bool isZero(bool absent, const T& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            return value.empty();
        } else if constexpr (std::is_same_v<T, bool>) {
            return !value;
        } else if constexpr (std::is_arithmetic_v<T>) {
            return value == T{};
        } else {
            return absent;  // lists, maps and records: only an absent value counts as zero
        }
    }

    static constexpr FieldRules noRules{};

    const Json& object_;
    bool takes_ = false;  // the caller gave `object_` up: its values may be moved out
    std::string error_;
    const FieldRules* rules_ = &noRules;  // those of the field being read
};

// Parses a request body that must hold one JSON object (or null). An empty body, text that is
// not JSON and JSON that is not an object fail.
Result<Json> parseRequestObject(std::string_view body);

// Binds `value` into a new record of type T; a field rule of JsonBinder that fails answers
// ErrorCode::invalidInput.
template <BindableRecord T>
Result<T> bindJsonValue(const Json& value) {
    T record{};
    JsonBinder binder(value);
    binder.record(record);
    if (!binder.error().empty()) return fail(binder.error(), ErrorCode::invalidInput);
    return record;
}

// The same, moving texts out of `value` rather than copying them.
template <BindableRecord T>
Result<T> bindJsonValue(Json&& value) {
    T record{};
    JsonBinder binder(std::move(value));
    binder.record(record);
    if (!binder.error().empty()) return fail(binder.error(), ErrorCode::invalidInput);
    return record;
}

// Parses `body` where it lies and binds it into a new record of type T; each text is held once
// in the parsed value and then moved into the record.
template <BindableRecord T>
Result<T> bindJson(std::string_view body) {
    auto parsed = parseRequestObject(body);
    if (!parsed) return std::unexpected(parsed.error());
    return bindJsonValue<T>(std::move(*parsed));
}

}  // namespace tamrel
