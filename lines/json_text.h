// The JSON that --json writes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

/// `json` as one line of JSON text, ended by no newline. Bytes of a string
/// that are not UTF-8 become U+FFFD; the control characters that JSON lets
/// pass (DEL, U+0080 to U+009F) are escaped as \uXXXX too, so that the text
/// is as safe on a terminal as the tool's other messages.
std::string JsonText(const nlohmann::ordered_json& json);
