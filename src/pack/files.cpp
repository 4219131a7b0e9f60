// kel_pack's file calls and the words of their failures.
#include "pack/files.h"

namespace kel::pack {

// Every failure in this file ends here, so a PackError always names the path: "cannot lock" with
// the system's text gives "cannot lock: " followed by that text.
void Fail(const std::string &path, const std::string &doing, os::Error error) {
  throw PackError(path, (doing.empty() ? "" : doing + ": ") + os::ErrorText(error));
}

os::File OpenInput(const std::string &path, os::FileInfo &info) {
  os::File file;
  if (os::Error error = os::OpenRead(path, file, info))
    Fail(path, "cannot open", error);
  return file;
}

// A single read: a short count is not the end of the file, and only 0 is.
std::size_t ReadInput(const os::File &file, const std::string &path, std::uint8_t *buffer,
                      std::size_t count) {
  std::size_t done = 0;
  if (os::Error error = os::Read(file.Get(), buffer, count, done))
    Fail(path, "cannot read", error);
  return done;
}

// Loops because a pipe may hand over fewer bytes than asked. Asking for 8 and getting 5 then 3
// returns 8; getting 5 then 0 returns 5.
std::size_t ReadStream(const os::File &file, const std::string &path, std::uint8_t *buffer,
                       std::size_t count) {
  std::size_t total = 0;
  while (total < count) {
    std::size_t got = ReadInput(file, path, buffer + total, count - total);
    if (got == 0)
      break;
    total += got;
  }
  return total;
}

void WriteOutput(os::Handle file, const std::string &path, const std::uint8_t *data,
                 std::size_t count) {
  if (os::Error error = os::WriteAll(file, data, count))
    Fail(path, "cannot write", error);
}

std::uint64_t SizeOf(const os::File &file, const std::string &path) {
  std::int64_t size = 0;
  if (os::Error error = os::SizeOf(file.Get(), size))
    Fail(path, "", error);
  return static_cast<std::uint64_t>(size);
}

os::FileInfo Inspect(const std::string &path, bool followDirectoryLinks) {
  os::FileInfo info;
  if (os::Error error = os::InspectPath(path, followDirectoryLinks, info))
    Fail(path, "", error);
  return info;
}

os::File LockForRewrite(const std::string &path, os::FileInfo &locked, os::File &pathLock,
                        Diagnostics &diagnostics) {
  // A run that waits says so once, on a terminal or not: else it would seem to hang.
  bool told = false;
  // The lock calls may fire this more than once while they wait; the flag keeps the note to one
  // per call of LockForRewrite.
  const os::LongWait longWait = [&path, &told, &diagnostics] {
    if (!told)
      diagnostics.Report(
          {DiagnosticKind::Note, path, "waiting for another kel_pack run to finish with it"});
    told = true;
  };
  if (os::Error error = os::LockArchivePath(path, pathLock, longWait))
    Fail(path, "cannot lock", error);
  // Lets the place be locked a second time at most, so a path that stays missing returns a closed
  // File instead of looping.
  bool placeLockedAgain = false;
  // Each turn locks the file, then looks at the path again. If another run replaced the file
  // during the wait, the identities differ and the next turn opens and locks the new file.
  for (;;) {
    locked = Inspect(path, true);
    const bool missing =
        locked.kind == os::PathKind::Missing || locked.kind == os::PathKind::BrokenLink;
    // Gone since LockArchivePath looked: what locks the place of a missing archive is taken now.
    if (missing && !pathLock.IsOpen() && !placeLockedAgain) {
      placeLockedAgain = true;
      if (os::Error error = os::LockArchivePath(path, pathLock, longWait))
        Fail(path, "cannot lock", error);
      continue;
    }
    if (locked.kind != os::PathKind::File)
      return {};
    os::File file = OpenInput(path, locked);
    // OpenInput fills `locked` again from what it opened, and that need not be a regular file any
    // more.
    if (locked.kind != os::PathKind::File)
      return {};
    if (os::Error error = os::LockExclusive(file.Get(), longWait))
      Fail(path, "cannot lock", error);
    os::FileInfo now = Inspect(path, true);
    if (now.kind == os::PathKind::File && now.id == locked.id)
      return file;
  }
}

std::vector<std::string> DirectoryNames(const std::string &path) {
  std::vector<std::string> names;
  if (os::Error error = os::ListDirectory(path, names))
    Fail(path, "cannot read directory", error);
  return names;
}

} // namespace kel::pack
