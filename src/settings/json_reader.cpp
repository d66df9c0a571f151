// Strict JSON reading through nlohmann's SAX interface into a tree that keeps repeated keys,
// so the readers of our files can refuse repeated record keys and let map keys repeat.
#include "settings/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

constexpr std::size_t kMaxDepth = 64;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    JsonValue root;
    std::string error;

    bool null() override { return add(JsonValue{}); }
    bool boolean(bool value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v;
        // nlohmann reports non-negative integers through number_unsigned, so this is below zero
        // (or "-0", which still carries a sign).
        v.kind = JsonValue::Kind::Negative;
        v.negative = value;
        return add(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Unsigned;
        v.unsigned_value = value;
        return add(std::move(v));
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Float;
        v.floating = value;
        return add(std::move(v));
    }
    bool string(string_t& value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.string = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Object;
        return open(std::move(v));
    }
    bool key(string_t& value) override {
        m_pending_key = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Array;
        return open(std::move(v));
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }

private:
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    // Places a finished value into its parent (or as the root).
    bool add(JsonValue value) {
        if (m_stack.empty()) {
            root = std::move(value);
            return true;
        }
        JsonValue& parent = m_stack.back();
        if (parent.kind == JsonValue::Kind::Object)
            parent.members.emplace_back(std::move(m_pending_key), std::move(value));
        else
            parent.items.push_back(std::move(value));
        return true;
    }
    bool open(JsonValue value) {
        if (m_stack.size() >= kMaxDepth) return fail("nesting deeper than 64 levels");
        // The key of this container is taken now; members inside set their own.
        m_keys.push_back(std::move(m_pending_key));
        m_stack.push_back(std::move(value));
        return true;
    }
    bool close() {
        JsonValue done = std::move(m_stack.back());
        m_stack.pop_back();
        m_pending_key = std::move(m_keys.back());
        m_keys.pop_back();
        return add(std::move(done));
    }

    std::vector<JsonValue> m_stack;
    std::vector<std::string> m_keys;
    std::string m_pending_key;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at the start of the text, or 0 when none is there.
std::size_t number_length(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        std::size_t start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        return at > start;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (at < text.size() && text[at] == '0') ++at; // no leading zeros
    else if (!digits()) return 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits()) return 0;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digits()) return 0;
    }
    return at;
}

// nlohmann refuses a number beyond the range of a double ("1e400") as if the JSON were
// malformed, which made a whole settings file unreadable over a key the readers skip. Every
// such number outside strings is handed over as the largest double of its sign instead: still a
// Float, which no known key takes. The text is copied only when there is one.
std::optional<std::string> cap_overflowing_numbers(std::string_view bytes) {
    std::optional<std::string> capped;
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const char c = bytes[at];
        if (in_string) {
            if (c == '\\') ++at;
            else if (c == '"') in_string = false;
            ++at;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++at;
            continue;
        }
        const std::size_t length = c == '-' || is_digit(c) ? number_length(bytes.substr(at)) : 0;
        if (length == 0) {
            ++at;
            continue;
        }
        // The C library reads the number as nlohmann does; the numeric locale stays "C".
        const std::string number(bytes.substr(at, length));
        if (std::isinf(std::strtod(number.c_str(), nullptr))) {
            if (!capped) capped.emplace();
            capped->append(bytes.substr(copied, at - copied));
            capped->append(c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308");
            copied = at + length;
        }
        at += length;
    }
    if (capped) capped->append(bytes.substr(copied));
    return capped;
}

} // namespace

std::expected<JsonValue, std::string> parse_json_strict(std::string_view bytes) {
    // nlohmann skips a UTF-8 byte-order mark silently; our files must not carry one.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before JSON"));
    const auto capped = cap_overflowing_numbers(bytes);
    if (capped) bytes = *capped;
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (!ok) return std::unexpected(builder.error.empty() ? std::string("malformed JSON") : builder.error);
    return std::move(builder.root);
}
