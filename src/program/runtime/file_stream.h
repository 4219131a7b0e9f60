// Files as streams with a 64-bit position. Open and create failures raise EFOpenError and
// EFCreateError with the path as passed; CopyFrom raises EReadError and EWriteError. A file that
// cannot be positioned (a pipe, a FIFO, a character device) is read front to back once, through
// the copy buffer.
#pragma once

#include "os/files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kel {

using os::kCopyStep;

class FileStream {
public:
  // An existing file, for reading; other processes may read and write it meanwhile. A pipe, FIFO
  // or character device is read as the stream it is (a FIFO from the writers it has when read;
  // with none it is empty); a terminal is refused with EFOpenError, as no archive comes from one.
  static FileStream OpenRead(std::string_view path);
  // Creates the file of an extracted member, or empties an existing one, by the rules of
  // os::CreateMember: a file that this process has open as a stream, or that standard output
  // writes to, is refused with EFCreateError before anything is truncated, as the no-sharing rule
  // of the creation mode demands; links, special files and files of several names at the path are
  // replaced, never written through.
  // Nothing when a directory part of the path is a symbolic link, or when the path leads to the
  // file of an earlier member of another path (two names of one file, as letter case is where
  // the file system ignores it): the caller refuses the name. A path created again replaces
  // its earlier file.
  static std::optional<FileStream> CreateMember(std::string_view path);

  FileStream(FileStream &&other) noexcept = default;
  FileStream &operator=(FileStream &&other) = delete;
  FileStream(const FileStream &) = delete;
  FileStream &operator=(const FileStream &) = delete;
  ~FileStream();

  // Reads up to `count` bytes at the position and moves past them. Returns the count read:
  // fewer at the end of the file, 0 on failure. Never raises.
  std::size_t Read(void *buffer, std::size_t count);
  // Moves past `count` bytes: a file by its position alone, a stream by reading them. Past the
  // end nothing more is read, and the next read finds the end, as in a file.
  void Skip(std::int64_t count);
  // False for a stream, which has no size to ask for.
  bool Positioned() const { return !stream_; }
  // The file's length as the file system reports it; the position is unchanged.
  std::int64_t Size();
  std::int64_t Position() const { return position_; }

  // Copies exactly `count` (> 0) bytes from `source`'s position to this stream's position, in
  // steps of at most 61440 bytes. Every byte the source still had is written before EReadError
  // reports that it ended early; a short write raises EWriteError.
  void CopyFrom(FileStream &source, std::int64_t count);

private:
  FileStream(os::File file, bool stream) : file_(std::move(file)), stream_(stream) {}
  // Writes the `got` bytes that a read of `wanted` bytes gave, then reports a short write or a
  // short source: every byte the source still had is in the file before EReadError.
  void WriteCopied(const std::uint8_t *data, std::size_t got, std::size_t wanted);
  // Copies `count` bytes from `source` through the copy buffer, a step at a time.
  void CopyThroughBuffer(FileStream &source, std::int64_t count);
  // A stream's bytes in the copy buffer from the position on, refilled from the stream when none
  // are left; empty at the end of the stream (or after a failed read, which ends it too).
  std::span<const std::uint8_t> StreamBytes();
  void CopyFromStream(FileStream &source, std::int64_t count);

  os::File file_;
  bool stream_ = false;
  bool ended_ = false; // a stream's end was found
  std::int64_t position_ = 0;
};

} // namespace kel
