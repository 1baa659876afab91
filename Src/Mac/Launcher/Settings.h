#pragma once

#include <optional>
#include <string>
#include <string_view>

// The update server's base address from the settings file text: the first
// line "Update=<address>" (split at '=' into exactly two pieces, the name
// exactly "Update", the address unchanged). Nothing when the text is not
// UTF-8 or has no such line with a non-empty address.
std::optional<std::string> parseUpdateBaseAddress(std::string_view text);
// The same for a file; nothing when it is missing, unreadable or too large
// to be a settings file.
std::optional<std::string> readUpdateBaseAddress(const std::string& path);
// `base` with `component` appended as a path component: exactly one '/'
// between them, before any query or fragment of `base`.
std::string appendPathComponent(const std::string& base, const std::string& component);
