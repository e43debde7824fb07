#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrino {

/// JSON values as the helper builds and reads them. Objects keep their keys sorted by
/// byte value, which is the order the writer must produce.
using Json = nlohmann::json;

/// The compact serialisation of `value`: keys sorted by code point at every depth, the
/// solidus escaped as "\/", control characters escaped, doubles in the shortest form
/// that reads back the same. Raises HelperError for a non-finite double.
std::string jsonData(const Json& value);

/// Writes `jsonData(value)` and a line feed to standard output in one `writeAll`.
void printJSON(const Json& value);

/// The value when present, JSON null otherwise.
Json orNull(const std::optional<Json>& value);

}  // namespace tavrino
