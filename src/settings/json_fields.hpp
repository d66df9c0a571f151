#pragma once
// Typed access to the members of a strictly parsed JSON object, shared by the settings readers.
// A known key twice is an error; unknown keys are skipped whatever their value.

#include "settings/settings.hpp"

#include <initializer_list>
#include <limits>

namespace json_fields {

using Members = std::vector<std::pair<std::string_view, const JsonValue*>>;

// The members of an object whose key is one of `known`, each at most once.
inline std::expected<Members, std::string> known_members(const JsonValue& value,
                                                         std::initializer_list<std::string_view> known) {
    if (value.kind != JsonValue::Kind::Object) return std::unexpected(std::string("ожидался объект JSON"));
    Members found;
    for (const auto& [key, member] : value.members) {
        bool is_known = false;
        for (auto name : known) is_known = is_known || name == key;
        if (!is_known) continue;
        for (const auto& [seen, ignored] : found)
            if (seen == key) return std::unexpected("ключ " + key + " повторяется");
        found.emplace_back(key, &member);
    }
    return found;
}

inline std::string wrong_type(std::string_view key) { return "ключ " + std::string(key) + ": неверный тип"; }

inline std::expected<std::string, std::string> text(std::string_view key, const JsonValue& value) {
    if (value.kind != JsonValue::Kind::String) return std::unexpected(wrong_type(key));
    return value.string;
}

inline std::expected<bool, std::string> flag(std::string_view key, const JsonValue& value) {
    if (value.kind != JsonValue::Kind::Bool) return std::unexpected(wrong_type(key));
    return value.boolean;
}

template <class Unsigned>
std::expected<Unsigned, std::string> whole_number(std::string_view key, const JsonValue& value) {
    if (value.kind != JsonValue::Kind::Unsigned || value.unsigned_value > std::numeric_limits<Unsigned>::max())
        return std::unexpected(wrong_type(key));
    return static_cast<Unsigned>(value.unsigned_value);
}

inline std::expected<std::vector<std::string>, std::string> text_list(std::string_view key,
                                                                      const JsonValue& value) {
    if (value.kind != JsonValue::Kind::Array) return std::unexpected(wrong_type(key));
    std::vector<std::string> list;
    for (const auto& item : value.items) {
        if (item.kind != JsonValue::Kind::String) return std::unexpected(wrong_type(key));
        list.push_back(item.string);
    }
    return list;
}

// A map object: a repeated key keeps the later value.
inline std::expected<std::map<std::string, std::string>, std::string> text_map(std::string_view key,
                                                                               const JsonValue& value) {
    if (value.kind != JsonValue::Kind::Object) return std::unexpected(wrong_type(key));
    std::map<std::string, std::string> map;
    for (const auto& [name, item] : value.members) {
        if (item.kind != JsonValue::Kind::String) return std::unexpected(wrong_type(key));
        map[name] = item.string;
    }
    return map;
}

} // namespace json_fields
