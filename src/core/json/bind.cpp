/*
 * Parses a request body into a JSON value and binds fields of such values to typed C++ variables.
 * parseRequestObject() feeds the library's parser events to MovingBuilder, which assembles the
 * tree. JsonBinder finds a field by key, and its read() overloads check type and rules; a failed
 * check leaves its message in `error_` and returns false.
 */
#include "core/json/bind.hpp"

#include <vector>

#include <fmt/format.h>

namespace tamrel {

const Json* JsonBinder::find(std::string_view key) const {
    // A value that is not an object, such as the null parseRequestObject() lets through, acts as
    // one without fields.
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

void JsonBinder::requiredMissing(std::string_view key) {
    error_ = fmt::format("field \"{}\" is required", key);
}

bool JsonBinder::typeError(std::string_view key, const Json& v, std::string_view want) {
    error_ = fmt::format("field \"{}\": cannot bind JSON {} into {}", key, v.type_name(), want);
    return false;
}

bool JsonBinder::read(const Json& v, std::string_view key, std::string& out) {
    // A null succeeds and leaves `out` as it was, so a default set beforehand stays. The boolean
    // and number overloads do the same, while the raw JSON one stores the null.
    if (v.is_null()) return true;
    if (!v.is_string()) return typeError(key, v, "a string");
    const auto& text = v.get_ref<const std::string&>();
    if (!keepsTextRules(key, text)) return false;
    // Sound: with takes_ the binder was given a value that is not const.
    if (takes_) {
        // The source's text is moved from after this, so the field must not be read from it again.
        out = std::move(const_cast<std::string&>(text));
    } else {
        out = text;
    }
    return true;
}

bool JsonBinder::read(const Json& v, std::string_view key, bool& out) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return typeError(key, v, "a boolean");
    out = v.get<bool>();
    return true;
}

bool JsonBinder::read(const Json& v, std::string_view key, double& out) {
    if (v.is_null()) return true;
    if (!v.is_number()) return typeError(key, v, "a number");
    // Unlike a text, the number is stored before its rule is checked, so `out` holds it even when
    // this returns false.
    out = v.get<double>();
    return keepsRange(key, out);
}

bool JsonBinder::read(const Json& v, std::string_view key, Json& out) {
    if (!allTextsKeepNulRule(key, v)) return false;
    if (takes_) {
        out = std::move(const_cast<Json&>(v));
    } else {
        out = v;
    }
    return true;
}

bool JsonBinder::keepsTextRules(std::string_view key, std::string_view text) {
    // Also overwrites `error_` on success, with an empty text, so an earlier message survives only
    // if no further field is checked.
    error_ = textRuleError(key, text, *rules_);
    return error_.empty();
}

bool JsonBinder::keepsNulRule(std::string_view key, std::string_view text) {
    error_ = textRuleError(key, text, noRules);
    return error_.empty();
}

bool JsonBinder::keepsRange(std::string_view key, double value) {
    error_ = rangeRuleError(key, value, *rules_);
    return error_.empty();
}

// A raw JSON field is handed on as it came, so each text inside it, keys included, is checked.
bool JsonBinder::allTextsKeepNulRule(std::string_view key, const Json& v) {
    // `key` stays the outer field's name through the recursion. Numbers, booleans and nulls hold
    // no text and pass.
    if (v.is_string()) return keepsNulRule(key, std::string_view(v.get_ref<const std::string&>()));
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!keepsNulRule(key, std::string_view(it.key())) ||
                !allTextsKeepNulRule(key, it.value())) {
                return false;
            }
        }
    } else if (v.is_array()) {
        for (const Json& item : v) {
            if (!allTextsKeepNulRule(key, item)) return false;
        }
    }
    return true;
}

// Hands the number back as 64 bits, a negative one in two's complement, so a signed target needs
// it cast back. With low -128 and high 127, -5 comes out as 2^64 - 5 and 200 is refused.
bool JsonBinder::readWhole(const Json& v, std::string_view key, std::int64_t low,
                           std::uint64_t high, std::uint64_t& out) {
    if (v.is_null()) return true;
    // The parser stores whole numbers without a minus sign as unsigned, even for a signed target.
    // is_number_integer() is true for them too, so this test must come first.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > high) return typeError(key, v, "a number in range");
        out = u;
        return true;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0 && low == 0) return typeError(key, v, "an unsigned number");
        // Only a positive `i` is cast, since a negative one would become a huge unsigned value and
        // fail against `high`.
        if (i < low || (i > 0 && static_cast<std::uint64_t>(i) > high)) {
            return typeError(key, v, "a number in range");
        }
        out = static_cast<std::uint64_t>(i);
        return true;
    }
    // 3.0 and 1e3 end here although their values are whole, because the parser stores them as
    // floating point.
    return typeError(key, v, "a whole number");
}

bool JsonBinder::nestedResult(std::string_view key, const JsonBinder& nested) {
    if (nested.error_.empty()) return true;
    // Each level puts its key in front: a missing "port" inside "listen" gives: listen.field
    // "port" is required.
    error_ = fmt::format("{}.{}", key, nested.error_);
    return false;
}

namespace {

// Builds the parsed value from the parser's events as the library's own builder does, but moves
// each text out of the parser's buffer where that builder copies it: a large text in a body is
// then held by the body and once more, not twice more. Each object or list is built apart and
// moved into its parent when it ends, which also keeps the values' links to their parents right.
class MovingBuilder {
  public:
    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t&) { return false; }  // JSON text holds none
    bool start_object(std::size_t) { return open(Json::object()); }
    // A key arrives before its value, so it waits with its open object, even while a nested object
    // or list is built above it.
    bool key(std::string& key) {
        open_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    Json take() { return std::move(root_); }

  private:
    struct Open {
        Json value;
        std::string key;  // of an object's next value
    };

    bool add(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
        } else if (Open& parent = open_.back(); parent.value.is_array()) {
            parent.value.push_back(std::move(value));
        } else {
            // Of two equal keys the later value wins. The stored key can be given away because
            // key() sets it again before the next value.
            parent.value[std::move(parent.key)] = std::move(value);
        }
        return true;
    }
    bool open(Json value) {
        open_.push_back({std::move(value), {}});
        return true;
    }
    // The pop must come before add(): for {"a":[1]} it leaves the object on top, so the finished
    // list is stored there under "a" and not offered to itself.
    bool close() {
        Json done = std::move(open_.back().value);
        open_.pop_back();
        return add(std::move(done));
    }

    std::vector<Open> open_;
    Json root_;
};

}  // namespace

Result<Json> parseRequestObject(std::string_view body) {
    MovingBuilder builder;
    // The parser is strict by default, so anything but whitespace after the first value fails as
    // well.
    if (!Json::sax_parse(body, &builder)) {
        return fail(body.empty() ? "request body is empty" : "request body is not valid JSON");
    }
    Json parsed = builder.take();
    if (!parsed.is_object() && !parsed.is_null()) {
        return failf("request body must be a JSON object, not {}", parsed.type_name());
    }
    return parsed;
}

}  // namespace tamrel
