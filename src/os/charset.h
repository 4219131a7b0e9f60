// The character set of the names an archive holds, and the conversion between those names and the
// system's file names. The names in an archive are bytes; which characters they are is the
// archive's convention, never guessed from the bytes. The system's names are the bytes of the
// locale's encoding on POSIX (UTF-8 where the locale names none), and on Windows the narrow
// paths of this layer (see UseUtf8Names), which the system holds as UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace kel::os {

// From now on the paths this layer takes and the names it gives are UTF-8 (Windows, where they
// were in the ANSI code page); on POSIX names are bytes and nothing changes. kel_pack calls it
// first of all, so that a name outside the ANSI code page reaches it whole.
void UseUtf8Names();

class NameCharset {
public:
  // The default: on POSIX names pass as the bytes they are; on Windows they are in the system's
  // ANSI code page, as the programs of the archive's platform store them.
  NameCharset() = default;
  NameCharset(const NameCharset &) = delete;
  NameCharset &operator=(const NameCharset &) = delete;
  ~NameCharset();

  // Names are in `charset` (UTF-8, or a code page such as CP932 or CP1252). False when the system
  // knows no such character set.
  bool Open(const std::string &charset);

  // The character set as messages name it: as given to Open, or the default's name ("CP1252" on a
  // Windows system whose ANSI code page is 1252; "bytes" where names pass unchanged).
  std::string Name() const;

  // The system's name for the stored bytes; false when they are not valid in the character set.
  bool ToSystem(std::string_view stored, std::string &name) const;
  // The stored bytes for a system name; false when the character set cannot hold one of its
  // characters (never a '?' or a look-alike letter in its place).
  bool ToStored(std::string_view name, std::string &stored) const;

private:
  void Close();
  // POSIX: iconv's descriptors, none while names pass unchanged. Windows: the code page, 0 for the
  // ANSI code page. Each system uses its own.
  [[maybe_unused]] void *toSystem_ = nullptr;
  [[maybe_unused]] void *toStored_ = nullptr;
  [[maybe_unused]] unsigned codePage_ = 0;
  std::string name_;
};

} // namespace kel::os
