// Writing an archive. Member data that does not move inside the kernel goes through one buffer of
// os::kCopyStep bytes, which also gathers small members so they leave in few writes.
#include "pack/archive_writer.h"

#include "format/archive_format.h"
#include "format/printable.h"
#include "os/process.h"
#include "pack/files.h"
#include "pack/names.h"
#include "pack/progress.h"

#include <algorithm>
#include <cstdio>

namespace kel::pack {

namespace {

using os::kCopyStep;

// The output side: a buffer in front of the pending file, and the kernel copy while it works.
class Writer {
public:
  Writer(os::Handle out, const std::string &path) : out_(out), path_(path), buffer_(kCopyStep) {}

  void Put(const std::string &bytes) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
      if (used_ == buffer_.size())
        Flush();
      std::size_t step = std::min(left, buffer_.size() - used_);
      std::copy(data, data + step, buffer_.data() + used_);
      used_ += step;
      data += step;
      left -= step;
    }
  }

  void Flush() {
    WriteOutput(out_, path_, buffer_.data(), used_);
    used_ = 0;
  }

  // Copies the member's bytes after those already written: from the file it was planned from,
  // or, for a member kept from the archive being rewritten, from where it lies in `archive`.
  // Raises when the path no longer leads to the planned file, the file no longer has the planned
  // size, or the archive ends before the member.
  void CopyMember(const Member &member, const os::File *archive, Progress &progress) {
    if (member.stored >= 0) {
      std::int64_t position = member.stored;
      if (!Copy({*archive, member.source, &position}, member.size, progress))
        throw ChangedArchive(member);
      return;
    }
    os::FileInfo info;
    os::File in = OpenInput(member.source, info);
    // Opened without waiting, so that a pipe put in the file's place cannot hang the run.
    if (info.kind != os::PathKind::File || info.id != member.id)
      throw PackError(member.source, "changed while it was read");
    if (!Copy({in, member.source, nullptr}, member.size, progress))
      throw ChangedSize(member);
  }

private:
  // Where a member's bytes come from: a file, read from its own position, which must end with
  // the member; or, with a `position` (moved on as bytes are read), the range of the archive
  // being rewritten that begins there.
  struct Source {
    const os::File &in;
    const std::string &path;
    std::int64_t *position;
  };

  static std::size_t Read(const Source &source, std::uint8_t *to, std::size_t count) {
    if (source.position == nullptr)
      return ReadInput(source.in, source.path, to, count);
    std::size_t got = 0;
    if (os::Error error = os::ReadAt(source.in.Get(), to, count, *source.position, got))
      Fail(source.path, "cannot read", error);
    *source.position += static_cast<std::int64_t>(got);
    return got;
  }

  // The one copy loop: `size` bytes of `source` after those already written. False when the
  // source ends before them, or when a file goes on after them.
  bool Copy(const Source &source, std::uint64_t size, Progress &progress) {
    const bool file = source.position == nullptr;
    if (size < kCopyStep) {
      // Asking a file for one byte more than planned finds one that grew as well as one that
      // shrank.
      const auto want = static_cast<std::size_t>(size) + (file ? 1 : 0);
      if (buffer_.size() - used_ < want)
        Flush();
      std::size_t got = Read(source, buffer_.data() + used_, want);
      if (got != size)
        return false;
      used_ += got;
      progress.AddBytes(got);
      return true;
    }
    Flush();
    std::uint64_t done = 0;
    while (done < size) {
      std::uint64_t step = std::min(size - done, kProgressStep);
      std::uint64_t copied = 0;
      if (kernelCopy_)
        kernelCopy_ = CopyInKernel(source.in, source.path, step, copied, source.position);
      if (copied == 0) {
        // No kernel copy here, or one that stopped early: the buffer finds out whether the
        // source really ends.
        copied = Read(source, buffer_.data(),
                      static_cast<std::size_t>(std::min<std::uint64_t>(step, buffer_.size())));
        WriteOutput(out_, path_, buffer_.data(), static_cast<std::size_t>(copied));
      }
      if (copied == 0)
        break;
      done += copied;
      progress.AddBytes(copied);
    }
    std::uint8_t extra = 0;
    return done == size && (!file || Read(source, &extra, 1) == 0);
  }

  static PackError ChangedArchive(const Member &member) {
    return PackError(member.source, "became shorter while it was read; member " +
                                        Quoted(member.name) + " is not whole");
  }

  static PackError ChangedSize(const Member &member) {
    return PackError(member.source, "changed size while it was read (" +
                                        std::to_string(member.size) + " bytes were expected)");
  }

  // Copies inside the kernel; false when the system cannot do so for these files. Raises for a
  // failure of the copy itself.
  // Reads from `position` when one is given (moving it on), else from the file's own position.
  bool CopyInKernel(const os::File &in, const std::string &source, std::uint64_t count,
                    std::uint64_t &copied, std::int64_t *position = nullptr) {
    os::Error error = os::CopyInKernel(in.Get(), position, out_, count, copied);
    if (error == os::kUnsupported)
      return false;
    if (os::IsOutOfSpace(error))
      Fail(path_, "cannot write", error);
    if (error != 0)
      throw PackError("cannot copy " + Shown(source, Showing::Escaped) + " into " +
                      Shown(path_, Showing::Escaped) + ": " + os::ErrorText(error));
    return true;
  }

  os::Handle out_;
  const std::string &path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  bool kernelCopy_ = true;
};

std::string HeaderAndDirectory(const std::vector<Member> &members) {
  std::size_t length = 0;
  for (const Member &member : members)
    length += EntryLength(member.name);
  std::string bytes;
  bytes.reserve(kHeaderSize + length);
  PutHeader(bytes, static_cast<std::uint32_t>(length));
  for (const Member &member : members)
    PutEntry(bytes, member.name, static_cast<std::uint32_t>(member.size));
  return bytes;
}

// -v: the name of a member read from a file on its own line, above the progress line; on standard
// output, or on standard error when the archive goes to standard output. A member kept from the
// archive being rewritten is not named.
void MemberBegins(const Member &member, const WriteOptions &options, bool toStandardOutput,
                  Progress &progress) {
  if (!options.verbose || member.stored >= 0)
    return;
  std::FILE *names = toStandardOutput ? stderr : stdout;
  const std::string name = ShownName(member.shown.empty() ? member.name : member.shown);
  if (!progress.Print(names,
                      (member.change ? std::string(member.change) + " " : "") + name + "\n") &&
      names == stdout)
    throw PackError("cannot write to standard output");
}

} // namespace

void WriteArchive(const std::string &archive, const std::vector<Member> &members,
                  const WriteOptions &options) {
  std::uint64_t bytesTotal = 0;
  for (const Member &member : members)
    bytesTotal += member.size;
  Progress progress(options.showProgress, members.size(), bytesTotal);
  if (archive == kStandardOutput) {
    const std::string name = "standard output";
    Writer writer(os::StandardHandle(os::StandardStream::Output), name);
    writer.Put(HeaderAndDirectory(members));
    for (const Member &member : members) {
      MemberBegins(member, options, true, progress);
      writer.CopyMember(member, nullptr, progress);
      progress.MemberDone();
    }
    writer.Flush();
    progress.Finish();
    return;
  }
  const std::string target = os::ResolveLink(archive);
  os::PendingFile pending;
  if (os::Error error = pending.Create(target))
    Fail(target, "cannot create a file in " + Shown(pending.Directory(), Showing::Escaped), error);
  Writer writer(pending.Output(), target);
  writer.Put(HeaderAndDirectory(members));
  for (const Member &member : members) {
    MemberBegins(member, options, false, progress);
    writer.CopyMember(member, options.lock, progress);
    progress.MemberDone();
  }
  writer.Flush();
  progress.Flushing();
  os::PendingFile::Failure failure = pending.Commit(options.lock);
  if (failure.error != 0)
    Fail(target, std::string("cannot ") + failure.action, failure.error);
  progress.Finish();
}

std::optional<Diagnostic> DirectoryTooLong(const std::vector<Member> &members,
                                           const std::string &archive, std::uint64_t limit) {
  std::uint64_t length = 0;
  for (const Member &member : members)
    length += EntryLength(member.name);
  if (length <= limit)
    return std::nullopt;
  return ErrorAt(archive, "the directory of " + std::to_string(members.size()) +
                              " names would take " + std::to_string(length) + " bytes; at most " +
                              std::to_string(limit) + " fit");
}

} // namespace kel::pack
