// The message formatter: "%s" takes the next string argument (empty when none is left), "%%" gives
// one percent sign, every other byte is copied.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kel {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

} // namespace kel
