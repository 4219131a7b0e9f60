// The message formatter used for the usage and not-found messages.
#include "program/runtime/format.h"

namespace kel {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string text;
  text.reserve(format.size());
  const std::string_view *next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' as the last byte has no byte after it, so it is copied as it is: "50%" stays "50%".
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        text += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        // Once the arguments are used up, "%s" adds nothing, so ("%s-%s", {"a"}) gives "a-"; extra
        // arguments are ignored.
        if (next != args.end())
          text += *next++;
        ++i;
        continue;
      }
    }
    text += format[i];
  }
  return text;
}

} // namespace kel
