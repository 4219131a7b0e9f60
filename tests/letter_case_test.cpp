// Names in upper case by the system's mapping, and the bytes that are no UTF-8.
#include "os/letter_case.h"

#include "letter_case_cases.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(UpperCaseUtf8, MapsLettersBeyondAsciiAndRefusesWhatIsNoUtf8) {
  for (const test::UpperCaseCase &c : test::kUpperCaseCases) {
    std::optional<std::string> upper = os::UpperCaseUtf8(c.utf8);
    EXPECT_EQ(upper.has_value(), c.upper != nullptr) << c.utf8;
    if (upper && c.upper) {
      EXPECT_EQ(*upper, c.upper) << c.utf8;
    }
  }
}

} // namespace
} // namespace kel
