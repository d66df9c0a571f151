#pragma once
// Helpers shared by the sources of the bank module and its tests.

#include "sber/sber.hpp"

#include <initializer_list>

// UTF-8 as it stands, each invalid sequence replaced with U+FFFD.
std::string utf8_with_replacements(std::string_view bytes);

// An environment variable that takes part: set, valid UTF-8 and not empty.
std::optional<std::string> env_setting(const SberEnvironment& environment, const char* name);

// The first member of that key of an object; nullptr when absent or not an object.
const JsonValue* json_member(const JsonValue& object, std::string_view key);
// That member trimmed, when it is a JSON text.
std::optional<std::string> json_text(const JsonValue& object, std::string_view key);

// GETs base + path for each path in turn with the bearer header, moving on only when a path
// answers 404 or cannot be reached, and reads the first answer in 200..299 as JSON.
[[nodiscard]] std::expected<JsonValue, std::string> get_json_trying_paths(const SberClient& client,
                                                                          std::string_view base,
                                                                          std::initializer_list<std::string_view> paths);
