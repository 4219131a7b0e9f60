// Name conversion on POSIX, through the C library's iconv, between an archive's character set and
// the locale's encoding.
#include "os/charset.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace kel::os {

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// The encoding of the system's names: the locale's, read once. A locale that names plain ASCII
// (the "C" locale of a bare environment) holds no other character, so names are taken as UTF-8
// there, as the systems of today store them.
const char *SystemEncoding() {
  static const std::string encoding = [] {
    const char *previous = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = previous ? previous : "C";
    std::setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    return codeset.empty() || codeset == "ANSI_X3.4-1968" ? std::string("UTF-8") : codeset;
  }();
  return encoding.c_str();
}

bool Convert(void *descriptor, std::string_view in, std::string &out) {
  out.clear();
  if (descriptor == nullptr) {
    out.assign(in);
    return true;
  }
  auto cd = static_cast<iconv_t>(descriptor);
  iconv(cd, nullptr, nullptr, nullptr, nullptr); // a fresh start: no shift state carried over
  std::string input(in);
  char *from = input.data();
  std::size_t fromLeft = input.size();
  char buffer[256];
  while (fromLeft > 0) {
    char *to = buffer;
    std::size_t toLeft = sizeof buffer;
    std::size_t result = iconv(cd, &from, &fromLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG)
      return false; // EILSEQ: a character the target lacks, or bytes invalid in the source
    if (result != static_cast<std::size_t>(-1) && result > 0)
      return false; // converted "irreversibly": a replacement was made
  }
  char *to = buffer;
  std::size_t toLeft = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &to, &toLeft) == static_cast<std::size_t>(-1))
    return false;
  out.append(buffer, static_cast<std::size_t>(to - buffer));
  // A NUL inside a name would cut it short on the way to the system.
  return out.find('\0') == std::string::npos;
}

} // namespace

NameCharset::~NameCharset() {
  Close();
}

void NameCharset::Close() {
  if (toSystem_)
    iconv_close(static_cast<iconv_t>(toSystem_));
  if (toStored_)
    iconv_close(static_cast<iconv_t>(toStored_));
  toSystem_ = toStored_ = nullptr;
}

bool NameCharset::Open(const std::string &charset) {
  Close();
  iconv_t toSystem = iconv_open(SystemEncoding(), charset.c_str());
  if (toSystem == kNoConversion)
    return false;
  iconv_t toStored = iconv_open(charset.c_str(), SystemEncoding());
  if (toStored == kNoConversion) {
    iconv_close(toSystem);
    return false;
  }
  toSystem_ = toSystem;
  toStored_ = toStored;
  name_ = charset;
  return true;
}

std::string NameCharset::Name() const {
  return toSystem_ ? name_ : std::string("bytes");
}

bool NameCharset::ToSystem(std::string_view stored, std::string &name) const {
  return Convert(toSystem_, stored, name);
}

bool NameCharset::ToStored(std::string_view name, std::string &stored) const {
  return Convert(toStored_, name, stored);
}

void UseUtf8Names() {}

} // namespace kel::os
