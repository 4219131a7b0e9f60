// The cases of os::UpperCaseUtf8 that hold on every system: letters beyond ASCII that each
// system's mapping puts in upper case one for one, and the byte sequences that are no UTF-8.
// Shared by the POSIX tests and the Windows ones run under Wine.
#pragma once

namespace kel::test {

struct UpperCaseCase {
  const char *utf8;
  const char *upper; // nullptr: not valid UTF-8
};

inline constexpr UpperCaseCase kUpperCaseCases[] = {
    {"", ""},
    {"read.me/Sub", "READ.ME/SUB"},
    {"\xC3\xA4rger", "\xC3\x84RGER"},         // ärger
    {"\xCF\x83\xCE\xB9", "\xCE\xA3\xCE\x99"}, // σι
    {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"}, // да
    {"\xC3\xBF", "\xC5\xB8"},                 // ÿ, whose capital takes other bytes
    {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"}, // no case: as it is
    {"\xC0\xAF", nullptr},                                            // an overlong '/'
    {"\xE0\x80\xAF", nullptr},                                        // another
    {"a\xED\xA0\x80", nullptr},                                       // a surrogate
    {"\xF4\x90\x80\x80", nullptr},                                    // past U+10FFFF
    {"\xE2\x82", nullptr},                                            // cut short
    {"x\x80y", nullptr},                                              // a continuation byte alone
    {"\xC4rger", nullptr},                                            // Latin-1
    {"\xFF", nullptr},
};

} // namespace kel::test
