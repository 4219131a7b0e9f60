// Raising the run-time errors and writing their report.
#include "program/runtime/errors.h"

#include "os/files.h"
#include "os/process.h"

#include <cstdio>

namespace kel {

namespace {

template <typename Error> [[noreturn]] void Throw(std::string message, const void *site) {
  // The raw return address becomes an offset into the executable image, so the report's address
  // does not depend on where the image was loaded.
  throw Error(std::move(message), os::ImageOffset(site));
}

std::string Joined(std::string_view prefix, std::string_view shown) {
  std::string text(prefix);
  text += shown;
  return text;
}

} // namespace

// noinline keeps each Raise a call of its own, so its return address is the raise site.
#define KEL_RAISE_SITE __builtin_return_address(0)

// Each message is a fixed prefix followed by the path, which the caller has already escaped for
// the terminal where needed.
[[gnu::noinline]] void RaiseOpenError(std::string_view shown) {
  Throw<EFOpenError>(Joined("Cannot open file ", shown), KEL_RAISE_SITE);
}
[[gnu::noinline]] void RaiseCreateError(std::string_view shown) {
  Throw<EFCreateError>(Joined("Cannot create file ", shown), KEL_RAISE_SITE);
}
[[gnu::noinline]] void RaiseReadError() {
  Throw<EReadError>("Stream read error", KEL_RAISE_SITE);
}
[[gnu::noinline]] void RaiseWriteError() {
  Throw<EWriteError>("Stream write error", KEL_RAISE_SITE);
}
[[gnu::noinline]] void RaiseOutOfMemory() {
  Throw<EOutOfMemory>("Out of memory", KEL_RAISE_SITE);
}
[[gnu::noinline]] void RaiseInOutError(int code) {
  Throw<EInOutError>(InOutErrorText(code), KEL_RAISE_SITE);
}
[[gnu::noinline]] void RaiseInOutErrorUnnamed(int code) {
  Throw<EInOutError>("I/O error " + std::to_string(code), KEL_RAISE_SITE);
}

void RaiseInOutErrorFromSystem(int error) {
  // A zero from os::InOutCode means the system error has no number in the table; RaiseInOutError
  // never returns, so the unnamed form is reached only in that case and prints the raw system
  // code.
  if (int code = os::InOutCode(error))
    RaiseInOutError(code);
  RaiseInOutErrorUnnamed(error);
}

std::string InOutErrorText(int code) {
  switch (code) {
  case 2:
    return "File not found";
  case 3:
    return "Invalid filename";
  case 4:
    return "Too many open files";
  case 5:
    return "File access denied";
  case 100:
    return "Read beyond end of file";
  case 101:
    return "Disk full";
  case 106:
    return "Invalid numeric input";
  default:
    // Any code not listed gets the same text as RaiseInOutErrorUnnamed.
    return "I/O error " + std::to_string(code);
  }
}

std::string ErrorReport(const RuntimeError &error, std::string_view module) {
  char address[16];
  // Only the low 32 bits are printed, as 8 uppercase hex digits: an offset of 0x1A2B shows as
  // 00001A2B.
  std::snprintf(address, sizeof address, "%08llX",
                static_cast<unsigned long long>(error.Address() & 0xFFFFFFFFu));
  std::string report = "Exception ";
  report += error.ClassName();
  report += " in module ";
  report += module;
  report += " at ";
  report += address;
  report += ".\n";
  report += error.Message();
  // A period is added unless the message already ends in one, so "Disk full" becomes "Disk full."
  // and an empty message becomes ".".
  if (error.Message().empty() || error.Message().back() != '.')
    report += '.';
  report += "\r\n";
  return report;
}

} // namespace kel
