// A minimal stand-in for the GoogleTest macros that windows_runtime_test.cpp uses, for a test
// program built with the Windows cross compilers. Every TEST runs once, in the order of
// definition; a failed check prints its place and values and makes the program exit with 1.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kel::check {

// One registered test: the name printed in its result line and the function that runs its checks.
struct Test {
  const char *name;
  void (*body)();
};

// A function-local static, so the list is built on its first call, before any Registration appends
// to it, whatever order the global registrations are initialized in.
inline std::vector<Test> &Tests() {
  static std::vector<Test> tests;
  return tests;
}
// The count of failed checks across the whole run. RunAll compares it before and after each test
// to mark that test OK or FAILED.
inline int &Failures() {
  static int failures = 0;
  return failures;
}

// TEST defines one global Registration per test, and its constructor appends during static
// initialization. Within this one file that follows the order of definition.
struct Registration {
  Registration(const char *name, void (*body)()) { Tests().push_back({name, body}); }
};

// A failed check: prints it and counts it. The stream takes what the test adds with <<.
class Failure {
public:
  // `what` already names the check and its values. Each later << adds one more value, preceded by
  // a space.
  Failure(const char *file, int line, std::string what) {
    out_ << file << ":" << line << ": " << what;
  }
  // The report is printed from the destructor, so a temporary Failure prints at the end of its
  // full expression, after every << in it. For example, `EXPECT_EQ(x, 2) << 7` with x equal to 1
  // prints "file:line: x == 2: 1 vs 2 7".
  ~Failure() {
    std::printf("%s\n", out_.str().c_str());
    ++Failures();
  }
  template <typename T> Failure &operator<<(const T &value) {
    out_ << " " << value;
    return *this;
  }

private:
  std::ostringstream out_;
};

// Values that have no stream operator print as a placeholder instead of failing to compile.
template <typename A> std::string Show(const A &value) {
  if constexpr (requires(std::ostream & out) { out << value; }) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return "(a value)";
  }
}

// Elements are joined with ", " once the text holds more than the opening brace, so {1, 2} prints
// as "{1, 2}".
template <typename T> std::string Show(const std::vector<T> &values) {
  std::string text = "{";
  for (const T &value : values)
    text += (text.size() > 1 ? ", " : "") + Show(value);
  return text + "}";
}

// Empty when `op` holds between a and b, else what failed, with both values.
template <typename A, typename B, typename Op>
std::string Compare(const A &a, const B &b, Op op, const char *text) {
  if (op(a, b))
    return "";
  return std::string(text) + ": " + Show(a) + " vs " + Show(b);
}

// Ends a test at a failed ASSERT: `return Fatal() = Failure(...) << ...;`.
struct Fatal {
  // Because this returns void, `return Fatal() = Failure(...)` compiles inside a void test body.
  // The Failure still reports when the full expression ends, before the return.
  void operator=(const Failure &) const {}
};

// An escaping std::exception counts as one failure of that test. Other thrown types are not caught
// here.
inline int RunAll() {
  for (const Test &test : Tests()) {
    int before = Failures();
    try {
      test.body();
    } catch (const std::exception &error) {
      std::printf("%s: unexpected exception: %s\n", test.name, error.what());
      ++Failures();
    }
    std::printf("%s %s\n", Failures() == before ? "[  OK  ]" : "[FAILED]", test.name);
  }
  std::printf("%zu tests, %d failed checks\n", Tests().size(), Failures());
  // The exit code is 1 as soon as any check failed.
  return Failures() == 0 ? 0 : 1;
}

} // namespace kel::check

// The macro ends with the function's declarator, so the braces written after TEST become its body.
// The printed name is "suite.name".
#define TEST(suite, name)                                                                          \
  void suite##_##name();                                                                           \
  const ::kel::check::Registration suite##_##name##_registration(#suite "." #name,                 \
                                                                 &suite##_##name);                 \
  void suite##_##name()

// The macro ends in an open expression, so a trailing << feeds the Failure. With KEL_FATAL the
// statement becomes `return Fatal() = Failure(...)`.
#define KEL_CHECK_BINARY(a, b, op, text, fatal)                                                    \
  if (std::string kel_failed = ::kel::check::Compare((a), (b), op, text); !kel_failed.empty())     \
  fatal ::kel::check::Failure(__FILE__, __LINE__, kel_failed)
#define KEL_NOTHING
#define KEL_FATAL return ::kel::check::Fatal() =
#define EXPECT_EQ(a, b) KEL_CHECK_BINARY(a, b, std::equal_to<>(), #a " == " #b, KEL_NOTHING)
#define EXPECT_NE(a, b) KEL_CHECK_BINARY(a, b, std::not_equal_to<>(), #a " != " #b, KEL_NOTHING)
#define EXPECT_GT(a, b) KEL_CHECK_BINARY(a, b, std::greater<>(), #a " > " #b, KEL_NOTHING)
#define EXPECT_LT(a, b) KEL_CHECK_BINARY(a, b, std::less<>(), #a " < " #b, KEL_NOTHING)
#define ASSERT_EQ(a, b) KEL_CHECK_BINARY(a, b, std::equal_to<>(), #a " == " #b, KEL_FATAL)
#define ASSERT_NE(a, b) KEL_CHECK_BINARY(a, b, std::not_equal_to<>(), #a " != " #b, KEL_FATAL)
// The message is just the expression's text, followed by "0 vs 1".
#define EXPECT_TRUE(a)                                                                             \
  KEL_CHECK_BINARY(static_cast<bool>(a), true, std::equal_to<>(), #a, KEL_NOTHING)
#define ADD_FAILURE() ::kel::check::Failure(__FILE__, __LINE__, "failure")
// Only an exception of type `error` or one derived from it passes. Any other exception is
// swallowed and reported as not thrown.
#define EXPECT_THROW(statement, error)                                                             \
  do {                                                                                             \
    bool kel_thrown = false;                                                                       \
    try {                                                                                          \
      statement;                                                                                   \
    } catch (const error &) {                                                                      \
      kel_thrown = true;                                                                           \
    } catch (...) {                                                                                \
    }                                                                                              \
    if (!kel_thrown)                                                                               \
      ::kel::check::Failure(__FILE__, __LINE__, #statement " does not throw " #error);             \
  } while (false)

int main() {
  return ::kel::check::RunAll();
}
