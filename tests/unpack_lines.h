// kel_unpack's standard output as the tests expect it: lines end with CR LF, and a member's line
// is its name padded to the name column, then its status.
#pragma once

#include "program/extract.h"
#include "program/message_image.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kel::test {

inline std::string Line(std::string_view text) {
  return std::string(text) + "\r\n";
}

// The banner and the empty line after it.
inline std::string Banner() {
  return Line(kMessageTexts[MsgBanner]) + "\r\n";
}

// The title of an archive and the empty line after it.
inline std::string Title(const std::string &name) {
  return Line("Processing " + name) + "\r\n";
}

// A name that reaches the column is followed by one blank.
inline std::string Padded(const std::string &name) {
  constexpr std::size_t column = kNameColumn;
  return name + std::string(name.size() < column ? column - name.size() : 1, ' ');
}

inline std::string Ok(const std::string &name) {
  return Line(Padded(name) + "Ok");
}

inline std::string Error(const std::string &name) {
  return Line(Padded(name) + "Error");
}

} // namespace kel::test
