// File streams. Reads name their position, so passing over a member costs no system call; writes
// are sequential. Small members come from a read-ahead of the archive, and large ones are copied
// inside the kernel where the system allows. The files this process reads, and the file standard
// output writes to, are remembered so that Create can refuse one of them, as a create without
// sharing does on Windows; so are the members' files, so that a member whose path the file system
// takes for an earlier member's file (letter case where it ignores case) is refused.
#include "program/runtime/file_stream.h"

#include "format/printable.h"
#include "os/process.h"
#include "program/runtime/console.h"
#include "program/runtime/errors.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kel {

namespace {

// The files a member must not replace: their handles, and at the same index their identities.
// The files opened for reading, and the file behind standard output (under kNoHandle, so that no
// stream forgets it), whose lines a member of the same file would overwrite, and they the member.
std::vector<os::Handle> OpenHandles;
std::vector<os::FileId> OpenIds;
bool OutputChecked = false;

// The file each member of the run was written to, with the path it was written under.
std::map<os::FileId, std::string> MemberFiles;

void ProtectStandardOutput() {
  OutputChecked = true;
  os::FileInfo info;
  if (os::InspectHandle(os::StandardHandle(os::StandardStream::Output), info) == 0 &&
      info.kind == os::PathKind::File) {
    OpenHandles.push_back(os::kNoHandle);
    OpenIds.push_back(info.id);
  }
}

void Forget(os::Handle handle) {
  auto at = std::find(OpenHandles.begin(), OpenHandles.end(), handle);
  if (at != OpenHandles.end()) {
    OpenIds.erase(OpenIds.begin() + (at - OpenHandles.begin()));
    OpenHandles.erase(at);
  }
}

// The one copy buffer. It also serves as read-ahead of the archive: the data of a small member is
// usually already in it, read with the members before it, so such a member costs no read at all.
struct CopyBuffer {
  os::Handle file = os::kNoHandle; // the file whose bytes it holds
  std::int64_t start = 0;          // their position in that file
  std::size_t length = 0;
  std::uint8_t bytes[kCopyStep];
};
CopyBuffer Buffer;

} // namespace

FileStream FileStream::OpenRead(std::string_view path) {
  os::File file;
  os::FileInfo info;
  if (os::OpenRead(std::string(path), file, info) != 0)
    RaiseOpenError(Shown(path, OnTerminal(console::IsInteractive())));
  // A regular file or a block device can be positioned; anything else is read as it comes, and
  // its reads must wait for what its writer has yet to write (the open did not wait).
  std::int64_t deviceSize = 0;
  const bool stream = info.kind != os::PathKind::File &&
                      !(os::SizeOf(file.Get(), deviceSize) == 0 && deviceSize > 0);
  if (stream && (os::IsTerminalHandle(file.Get()) || os::UseBlockingReads(file.Get()) != 0))
    RaiseOpenError(Shown(path, OnTerminal(console::IsInteractive())));
  OpenHandles.push_back(file.Get());
  OpenIds.push_back(info.id);
  return FileStream(std::move(file), stream);
}

std::optional<FileStream> FileStream::CreateMember(std::string_view path) {
  if (!OutputChecked)
    ProtectStandardOutput();
  os::File file;
  // The earlier path must still reach the file: one removed since may have left its identity
  // to a new file.
  const auto writtenUnderOtherName = [path](const os::FileId &id) {
    auto earlier = MemberFiles.find(id);
    os::FileInfo now;
    return earlier != MemberFiles.end() && earlier->second != path &&
           os::InspectPath(earlier->second, false, now) == 0 && now.id == id;
  };
  os::Error error = os::CreateMember(std::string(path), OpenIds, writtenUnderOtherName, file);
  if (error == os::kLinkInPath || error == os::kWrittenUnderOtherName)
    return std::nullopt;
  if (error != 0)
    RaiseCreateError(Shown(path, OnTerminal(console::IsInteractive())));
  os::FileInfo info;
  if (os::InspectHandle(file.Get(), info) == 0 && info.kind == os::PathKind::File)
    MemberFiles[info.id] = path;
  return FileStream(std::move(file), false);
}

FileStream::~FileStream() {
  if (!file_.IsOpen())
    return;
  if (Buffer.file == file_.Get())
    Buffer.file = os::kNoHandle; // the handle's number may come back for another file
  Forget(file_.Get());
}

std::span<const std::uint8_t> FileStream::StreamBytes() {
  const os::Handle handle = file_.Get();
  if (Buffer.file == handle && position_ < Buffer.start + static_cast<std::int64_t>(Buffer.length))
    return {Buffer.bytes + (position_ - Buffer.start),
            static_cast<std::size_t>(Buffer.start + static_cast<std::int64_t>(Buffer.length) -
                                     position_)};
  if (ended_)
    return {};
  Buffer.file = handle;
  Buffer.start = position_;
  Buffer.length = 0;
  // One read takes what the writer has written so far; the end is a read that gives nothing.
  std::size_t done = 0;
  if (os::Read(handle, Buffer.bytes, kCopyStep, done) != 0 || done == 0) {
    ended_ = true;
    return {};
  }
  Buffer.length = done;
  return {Buffer.bytes, done};
}

void FileStream::Skip(std::int64_t count) {
  if (!stream_) {
    position_ += count;
    return;
  }
  while (count > 0) {
    std::span<const std::uint8_t> bytes = StreamBytes();
    if (bytes.empty())
      return;
    const auto step = std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes.size()));
    position_ += step;
    count -= step;
  }
}

std::size_t FileStream::Read(void *buffer, std::size_t count) {
  if (stream_) {
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t total = 0;
    while (total < count) {
      std::span<const std::uint8_t> bytes = StreamBytes();
      if (bytes.empty())
        break;
      const std::size_t step = std::min(count - total, bytes.size());
      std::memcpy(out + total, bytes.data(), step);
      total += step;
      position_ += static_cast<std::int64_t>(step);
    }
    return total;
  }
  std::size_t done = 0;
  os::ReadAt(file_.Get(), buffer, count, position_, done);
  position_ += static_cast<std::int64_t>(done);
  return done;
}

std::int64_t FileStream::Size() {
  std::int64_t size = 0;
  return os::SizeOf(file_.Get(), size) == 0 ? size : 0;
}

// A member that fits the copy buffer is written from it, read ahead together with the members
// that follow it. A larger one is copied inside the kernel where it can; whatever the kernel
// cannot take (another file system, a device, a failure) goes on through the buffer from where it
// stopped, which then finds the failure again and tells a short source from a short write.
void FileStream::CopyFrom(FileStream &source, std::int64_t count) {
  if (source.stream_) {
    CopyFromStream(source, count);
    return;
  }
  const os::Handle from = source.file_.Get();
  if (count <= static_cast<std::int64_t>(kCopyStep)) {
    const auto want = static_cast<std::size_t>(count);
    if (Buffer.file != from || source.position_ < Buffer.start ||
        source.position_ + count > Buffer.start + static_cast<std::int64_t>(Buffer.length)) {
      Buffer.file = from;
      Buffer.start = source.position_;
      os::ReadAt(from, Buffer.bytes, kCopyStep, source.position_, Buffer.length);
    }
    const auto offset = static_cast<std::size_t>(source.position_ - Buffer.start);
    const std::size_t got = std::min(want, Buffer.length - offset);
    source.position_ += static_cast<std::int64_t>(got);
    WriteCopied(Buffer.bytes + offset, got, want);
    return;
  }
  const std::uint64_t copied = os::CopyRangeInKernel(from, &source.position_, file_.Get(),
                                                     position_, static_cast<std::uint64_t>(count));
  position_ += static_cast<std::int64_t>(copied);
  count -= static_cast<std::int64_t>(copied);
  Buffer.file = os::kNoHandle;
  CopyThroughBuffer(source, count);
}

// A stream's member goes through the copy buffer as it arrives.
void FileStream::CopyFromStream(FileStream &source, std::int64_t count) {
  while (count > 0) {
    std::span<const std::uint8_t> bytes = source.StreamBytes();
    if (bytes.empty())
      RaiseReadError();
    const auto step = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes.size())));
    if (os::WriteAll(file_.Get(), bytes.data(), step) != 0)
      RaiseWriteError();
    source.position_ += static_cast<std::int64_t>(step);
    position_ += static_cast<std::int64_t>(step);
    count -= static_cast<std::int64_t>(step);
  }
}

void FileStream::WriteCopied(const std::uint8_t *data, std::size_t got, std::size_t wanted) {
  if (os::WriteAll(file_.Get(), data, got) != 0)
    RaiseWriteError();
  position_ += static_cast<std::int64_t>(got);
  if (got < wanted)
    RaiseReadError();
}

void FileStream::CopyThroughBuffer(FileStream &source, std::int64_t count) {
  while (count > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyStep));
    WriteCopied(Buffer.bytes, source.Read(Buffer.bytes, step), step);
    count -= static_cast<std::int64_t>(step);
  }
}

} // namespace kel
