#pragma once
// Requests and lenient answer reading shared by the broker module's sources.

#include "broker/broker.hpp"

#include <string>
#include <string_view>

namespace broker_detail {

inline constexpr std::string_view kApiKeyHeader = "X-Api-Key";

// The API key header, left out when the key is empty or no header can carry it.
HttpHeaders broker_key_headers(std::string_view api_key);
// The key header and "Authorization: Bearer {token}" (left out when no header can carry it).
HttpHeaders broker_auth_headers(std::string_view api_key, std::string_view access_token);

// Sends the request; transport failures and statuses outside 200..299 become the context's
// error texts. The answer is returned with its status in 200..299.
[[nodiscard]] std::expected<HttpResponse, std::string> send_checked(const BrokerClient& client,
                                                                    const HttpRequest& request,
                                                                    std::string_view context);
// As send_checked, then the body must be one JSON value ("{json_prefix}: {e}" otherwise).
[[nodiscard]] std::expected<JsonValue, std::string> send_for_json(const BrokerClient& client,
                                                                  const HttpRequest& request,
                                                                  std::string_view context,
                                                                  std::string_view json_prefix);

// Lenient fields: a wrong type, null or a missing key reads as absent. A repeated key keeps its
// later value, as a map would.
const JsonValue* member(const JsonValue& object, std::string_view key);
std::optional<std::string> text_field(const JsonValue& object, std::string_view key);
bool flag_field(const JsonValue& object, std::string_view key);
std::optional<std::uint64_t> number_field(const JsonValue& object, std::string_view key);

} // namespace broker_detail
