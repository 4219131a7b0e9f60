// Errors raised by the run-time layer, and the report that ends a run with one of them.
// The program never catches these: the process layer prints the report and exits with code 1.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace kel {

// Base of every run-time error. ClassName() is the name the report prints; Address() is the raise
// site as an offset into the executable image.
class RuntimeError : public std::exception {
public:
  RuntimeError(std::string message, std::uintptr_t address)
      : message_(std::move(message)), address_(address) {}
  virtual const char *ClassName() const noexcept = 0;
  const char *what() const noexcept override { return message_.c_str(); }
  const std::string &Message() const noexcept { return message_; }
  std::uintptr_t Address() const noexcept { return address_; }

private:
  std::string message_;
  std::uintptr_t address_;
};

#define KEL_DECLARE_ERROR(Name)                                                                    \
  class Name final : public RuntimeError {                                                         \
  public:                                                                                          \
    using RuntimeError::RuntimeError;                                                              \
    const char *ClassName() const noexcept override { return #Name; }                              \
  }
KEL_DECLARE_ERROR(EFOpenError);
KEL_DECLARE_ERROR(EFCreateError);
KEL_DECLARE_ERROR(EReadError);
KEL_DECLARE_ERROR(EWriteError);
KEL_DECLARE_ERROR(EInOutError);
KEL_DECLARE_ERROR(EOutOfMemory);
#undef KEL_DECLARE_ERROR

// Each Raise function records its caller as the raise site.
// `shown` is the path as the report prints it: as Shown shows names on standard output
// (escaped when it is a terminal).
[[noreturn]] void RaiseOpenError(std::string_view shown);   // "Cannot open file <shown>"
[[noreturn]] void RaiseCreateError(std::string_view shown); // "Cannot create file <shown>"
[[noreturn]] void RaiseReadError();                         // "Stream read error"
[[noreturn]] void RaiseWriteError();                        // "Stream write error"
[[noreturn]] void RaiseOutOfMemory();                       // "Out of memory"
// `code` is already in the numbering of the table below (see InOutErrorText).
[[noreturn]] void RaiseInOutError(int code);
// A failure without a number of the table: prints "I/O error <code>" whatever the code.
[[noreturn]] void RaiseInOutErrorUnnamed(int code);
// A failed write to standard output with the system's error code: the code's number in the table
// when it has one (see os::InOutCode), else "I/O error <code>".
[[noreturn]] void RaiseInOutErrorFromSystem(int error);

// The message of an input/output error: the names of codes 2, 3, 4, 5, 100, 101 and 106,
// "I/O error <code>" for any other code.
std::string InOutErrorText(int code);

// "Exception <class> in module <module> at <8 hex digits>.\n<message>[.]\r\n"
std::string ErrorReport(const RuntimeError &error, std::string_view module);

} // namespace kel
