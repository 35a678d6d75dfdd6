// Text between the firmware's UCS-2 (with surrogate pairs) and the host's UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Host {

// nullopt for a lone surrogate.
std::optional<std::string> Utf8FromUcs2(std::u16string_view Text);
// nullopt for bytes that are no shortest-form UTF-8 of code points up to U+10FFFF.
std::optional<std::u16string> Ucs2FromUtf8(std::string_view Text);

} // namespace Host
