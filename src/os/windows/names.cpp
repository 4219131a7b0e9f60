// Names on Windows. The system's file names are UTF-16; the programs hand this layer narrow paths
// in one code page, chosen for the whole process: the ANSI code page, as the programs of the
// archive's platform use it (kel_unpack), or UTF-8, which holds every name the system can
// (kel_pack). Every conversion between the two passes through here.
#include "os/charset.h"
#include "os/files.h"
#include "os/windows/internal.h"

#include <windows.h>

namespace kel::os {

namespace {

UINT gPathCodePage = CP_ACP;

// The longest path that every call takes in its plain form: CreateDirectoryW stops 12 units short
// of MAX_PATH (room for an 8.3 name).
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

bool IsSeparator(wchar_t c) {
  return c == L'/' || c == L'\\';
}

} // namespace

unsigned PathCodePage() {
  return gPathCodePage == CP_ACP ? GetACP() : gPathCodePage;
}

void UseUtf8Names() {
  gPathCodePage = CP_UTF8;
}

bool ToWide(std::string_view text, unsigned codePage, bool strict, std::wstring &wide) {
  wide.clear();
  if (text.empty())
    return true;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  int length =
      MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0)
    return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                             wide.data(), length) == length;
}

bool FromWide(std::wstring_view wide, unsigned codePage, std::string &text) {
  text.clear();
  if (wide.empty())
    return true;
  // UTF-8 holds every character; a lone surrogate is the one thing it refuses. Other code pages
  // report a character they lack through `usedDefault`, never a best-fit letter in its place.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL *lost = utf8 ? nullptr : &usedDefault;
  int length = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, lost);
  if (length <= 0 || usedDefault)
    return false;
  text.resize(static_cast<std::size_t>(length));
  return WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()),
                             text.data(), length, nullptr, lost) == length &&
         !usedDefault;
}

std::wstring WideName(std::string_view name) {
  std::wstring wide;
  // Paths in the ANSI code page go to the system as its ANSI calls would take them.
  ToWide(name, gPathCodePage, false, wide);
  return wide;
}

std::string NarrowName(std::wstring_view name) {
  std::string narrow;
  if (FromWide(name, gPathCodePage, narrow))
    return narrow;
  // A name the code page cannot hold (a character outside the ANSI code page, a lone surrogate
  // in UTF-16) reaches the program as the ANSI calls give it, with '?' or U+FFFD for what is
  // missing: no file has that name, so opening it fails and is reported, never reaches another.
  const DWORD flags = gPathCodePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  narrow.clear();
  int length = WideCharToMultiByte(gPathCodePage, flags, name.data(), static_cast<int>(name.size()),
                                   nullptr, 0, nullptr, nullptr);
  if (length > 0) {
    narrow.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(gPathCodePage, flags, name.data(), static_cast<int>(name.size()),
                        narrow.data(), length, nullptr, nullptr);
  }
  return narrow;
}

// A path whose full form is short goes to the system as it is, so that device names (NUL, CON)
// and relative paths keep their meaning. A longer one is made absolute and given the "\\?\" form,
// in which the system takes up to 32,767 units; that form is taken literally, so '/' becomes '\'
// and the full path's "." and ".." are resolved first. The length that counts is the full path's:
// the system resolves a short relative path against the current directory and refuses the result
// when that is too long for the plain form.
std::wstring WidePath(const std::string &path) {
  std::wstring wide = WideName(path);
  if (wide.rfind(LR"(\\?\)", 0) == 0)
    return wide;
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0)
    return wide;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size())
    return wide;
  full.resize(length);
  if (full.size() < kPlainPathLimit)
    return wide;
  for (wchar_t &c : full)
    if (c == L'/')
      c = L'\\';
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1]))
    return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

} // namespace kel::os

namespace kel::os {

NameCharset::~NameCharset() = default;

void NameCharset::Close() {}

// "UTF-8", "CP932", "windows-1252" or a bare number name a code page the system may know.
bool NameCharset::Open(const std::string &charset) {
  std::string upper;
  for (char c : charset)
    upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  std::string digits = upper;
  if (upper == "UTF-8" || upper == "UTF8")
    digits = "65001";
  else if (upper.rfind("CP", 0) == 0)
    digits = upper.substr(2);
  else if (upper.rfind("WINDOWS-", 0) == 0)
    digits = upper.substr(8);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned codePage = static_cast<unsigned>(std::stoul(digits));
  if (codePage == 0 || !IsValidCodePage(codePage))
    return false;
  codePage_ = codePage;
  name_ = charset;
  return true;
}

std::string NameCharset::Name() const {
  return codePage_ ? name_ : "CP" + std::to_string(GetACP());
}

bool NameCharset::ToSystem(std::string_view stored, std::string &name) const {
  const UINT codePage = codePage_ ? codePage_ : GetACP();
  if (codePage == gPathCodePage || (gPathCodePage == CP_ACP && codePage == GetACP())) {
    std::wstring ignored;
    name.assign(stored);
    return ToWide(stored, codePage, true, ignored) && name.find('\0') == std::string::npos;
  }
  std::wstring wide;
  return ToWide(stored, codePage, true, wide) && wide.find(L'\0') == std::wstring::npos &&
         FromWide(wide, gPathCodePage, name);
}

bool NameCharset::ToStored(std::string_view name, std::string &stored) const {
  const UINT codePage = codePage_ ? codePage_ : GetACP();
  std::wstring wide;
  return ToWide(name, gPathCodePage, true, wide) && FromWide(wide, codePage, stored);
}

} // namespace kel::os
