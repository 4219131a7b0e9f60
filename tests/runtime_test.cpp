// The portable parts of the run-time layer: the formatter and the error report.
#include "program/runtime/errors.h"
#include "program/runtime/format.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(FormatText, ReplacesDirectivesAndCopiesEverythingElse) {
  EXPECT_EQ(FormatText("File %s not found", {"a b"}), "File a b not found");
  EXPECT_EQ(FormatText("100%% of %s", {"x"}), "100% of x");
  EXPECT_EQ(FormatText("%d %x %", {}), "%d %x %");
  EXPECT_EQ(FormatText("%s", {"%s %%"}), "%s %%"); // arguments are not formatted again
  EXPECT_EQ(FormatText("[%s]", {}), "[]");
}

TEST(InOutErrorText, NamesTheTableCodes) {
  const std::pair<int, const char *> cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {1, "I/O error 1"},
  };
  for (auto [code, text] : cases)
    EXPECT_EQ(InOutErrorText(code), text) << code;
}

TEST(ErrorReport, HasTheClassModuleAddressAndMessage) {
  EXPECT_EQ(
      ErrorReport(EFCreateError("Cannot create file a/b", 0x1A2B), "kel_unpack"),
      "Exception EFCreateError in module kel_unpack at 00001A2B.\nCannot create file a/b.\r\n");
  EXPECT_EQ(ErrorReport(EReadError("Stream read error", 0xDEADBEEF), "x.exe"),
            "Exception EReadError in module x.exe at DEADBEEF.\nStream read error.\r\n");
  // A message that ends in a dot gets no second one.
  EXPECT_EQ(ErrorReport(EFOpenError("Cannot open file a.", 0), "m"),
            "Exception EFOpenError in module m at 00000000.\nCannot open file a.\r\n");
}

} // namespace
} // namespace kel
