// The Windows side of the run-time layer, run under Wine: what the end-to-end suite cannot reach
// from outside (error codes that need a full disk, reads past the end, the no-sharing refusal seen
// from inside the process, the names and addresses of the error report, the system's SHA-256).
//
// GoogleTest cannot be built with the cross compilers' "win32" thread model (it needs std::mutex
// there), so check.h gives these tests the few GoogleTest macros they use. The codec's tests are
// GoogleTest's too, so the one of them that concerns every build, that the encoder makes the same
// streams everywhere, is here as well.
#include "codec/encoder.h"
#include "codec_samples.h"
#include "os/dir_search.h"
#include "os/files.h"
#include "os/letter_case.h"
#include "program/runtime/errors.h"
#include "program/runtime/file_stream.h"
#include "program/runtime/process.h"

#include "check.h"
#include "letter_case_cases.h"
#include "sha256_cases.h"

#include <algorithm>
#include <string>
#include <vector>
#include <windows.h>

namespace kel {
namespace {

using os::DirectoryPart;
using os::FileSearch;

// A fresh directory in the system's temporary directory, removed with its files at the end.
class ScratchDirectory {
public:
  ScratchDirectory() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "kel_rt_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(counter_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchDirectory() { Remove(path_); }
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  std::string operator/(const std::string &name) const { return path_ + "\\" + name; }
  const std::string &Path() const { return path_; }

  void Put(const std::string &name, const std::string &bytes, DWORD attributes = 0) const {
    HANDLE file = CreateFileA((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (attributes != 0)
      SetFileAttributesA((*this / name).c_str(), attributes);
  }
  std::string Get(const std::string &name) const {
    FileStream stream = FileStream::OpenRead(*this / name);
    std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
    return bytes;
  }

private:
  static void Remove(const std::string &path) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..")
          continue;
        std::string child = path + "\\" + name;
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          Remove(child);
        else
          DeleteFileA(child.c_str());
      } while (FindNextFileA(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
  }

  static inline int counter_ = 0;
  std::string path_;
};

std::string InOutMessage(std::uint32_t code) {
  try {
    RaiseInOutErrorFromSystem(code);
  } catch (const EInOutError &error) {
    return error.Message();
  }
  return "(nothing raised)";
}

TEST(WindowsErrors, ReportsSystemCodesAsInputOutputErrors) {
  const std::pair<std::uint32_t, const char *> cases[] = {
      {ERROR_FILE_NOT_FOUND, "File not found"},
      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "File access denied"},
      {ERROR_DISK_FULL, "Disk full"},
      {ERROR_HANDLE_DISK_FULL, "Disk full"},
      // Other codes keep their own number, also those that number a named error of the table.
      {ERROR_INVALID_HANDLE, "I/O error 6"},
      {ERROR_BROKEN_PIPE, "I/O error 109"},
      {ERROR_NO_DATA, "I/O error 232"},
      {100, "I/O error 100"},
      {101, "I/O error 101"},
  };
  for (auto [code, text] : cases)
    EXPECT_EQ(InOutMessage(code), text) << code;
}

TEST(WindowsProcess, NamesTheModuleAndPlacesAddressesInItsImage) {
  std::string module = ModuleName();
  EXPECT_EQ(module, "windows_runtime_tests.exe");
  auto offset = ImageOffset(reinterpret_cast<const void *>(&ModuleName));
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, 0x10000000u);
  // The raise site is the caller of RaiseReadError, inside this image.
  try {
    RaiseReadError();
  } catch (const EReadError &error) {
    EXPECT_GT(error.Address(), 0u);
    EXPECT_LT(error.Address(), 0x10000000u);
  }
}

TEST(WindowsFileStream, ReadsAtItsOwnPositionAndStopsAtTheEnd) {
  ScratchDirectory dir;
  dir.Put("a.bin", "0123456789");
  FileStream stream = FileStream::OpenRead(dir / "a.bin");
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(stream.Read(buffer, 16), 6u); // fewer at the end
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(stream.Read(buffer, 16), 0u);
  stream.Skip(std::int64_t{5} << 32); // far beyond the end: nothing, and no error
  EXPECT_EQ(stream.Read(buffer, 16), 0u);
  FileStream again = FileStream::OpenRead(dir / "a.bin");
  again.Skip(2);
  EXPECT_EQ(again.Position(), 2);
  EXPECT_EQ(again.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "234");
}

TEST(WindowsFileStream, ReachesPositionsBeyondFourGibibytes) {
  ScratchDirectory dir;
  const std::int64_t beyond = (std::int64_t{1} << 32) + 7;
  {
    HANDLE file = CreateFileA((dir / "sparse.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = beyond;
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(file, "FAR", 3, &written, nullptr);
    CloseHandle(file);
  }
  FileStream source = FileStream::OpenRead(dir / "sparse.bin");
  EXPECT_EQ(source.Size(), beyond + 3);
  source.Skip(beyond);
  {
    FileStream target = *FileStream::CreateMember(dir / "copy.bin");
    target.CopyFrom(source, 3);
    EXPECT_EQ(target.Size(), 3);
  }
  EXPECT_EQ(dir.Get("copy.bin"), "FAR");
}

TEST(WindowsFileStream, CopiesWhatTheSourceHadBeforeReportingItsEnd) {
  ScratchDirectory dir;
  const std::string data(150000, 'd'); // more than two copy steps
  dir.Put("src.bin", data);
  FileStream source = FileStream::OpenRead(dir / "src.bin");
  source.Skip(1000);
  FileStream target = *FileStream::CreateMember(dir / "dst.bin");
  EXPECT_THROW(target.CopyFrom(source, 200000), EReadError);
  EXPECT_EQ(target.Position(), 149000);
  EXPECT_EQ(target.Size(), 149000);
}

TEST(WindowsFileStream, CreateEmptiesAFileAndRefusesOneThatIsOpen) {
  ScratchDirectory dir;
  dir.Put("old.txt", "old contents");
  { FileStream emptied = *FileStream::CreateMember(dir / "old.txt"); }
  EXPECT_EQ(dir.Get("old.txt"), "");

  // The archive is open deny-none; a member file of the same name asks for no sharing and is
  // refused before anything is truncated, whatever case its name is spelled in.
  dir.Put("arc.dat", "archive bytes");
  FileStream archive = FileStream::OpenRead(dir / "arc.dat");
  for (std::string name : {"arc.dat", "ARC.DAT"}) {
    try {
      FileStream::CreateMember(dir / name);
      ADD_FAILURE() << name << " was created";
    } catch (const EFCreateError &error) {
      EXPECT_EQ(error.Message(), "Cannot create file " + (dir / name));
    }
  }
  EXPECT_EQ(dir.Get("arc.dat"), "archive bytes");

  // While a member file is open without sharing, nobody can open it, not even for reading.
  FileStream member = *FileStream::CreateMember(dir / "member.txt");
  EXPECT_THROW(FileStream::OpenRead(dir / "member.txt"), EFOpenError);

  // Nor can a directory be created over. (A read-only file would be refused too, but not under
  // Wine run by root, which may write any file.)
  CreateDirectoryA((dir / "sub").c_str(), nullptr);
  EXPECT_THROW(FileStream::CreateMember(dir / "sub"), EFCreateError);
  EXPECT_THROW(FileStream::OpenRead(dir / "missing.dat"), EFOpenError);
}

// `kel_unpack a.dat > log` from the command prompt: the prompt opens log for the standard output,
// sharing it for reading and writing, and a member log is refused before anything is truncated.
TEST(WindowsFileStream, CreateRefusesTheFileOfStandardOutput) {
  ScratchDirectory dir;
  dir.Put("log", "lines so far");
  HANDLE log = CreateFileA((dir / "log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, log);
  EXPECT_THROW(FileStream::CreateMember(dir / "log"), EFCreateError);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  CloseHandle(log);
  EXPECT_EQ(dir.Get("log"), "lines so far");
}

std::vector<std::string> Found(const std::string &pattern) {
  std::vector<std::string> names;
  for (FileSearch search(pattern); search.Found(); search.Next())
    names.push_back(search.Name());
  return names;
}

// kel_pack extract writes a member under a temporary name beside its place. The name is one a
// create walk leaves out (the prefix and six letters or digits), so that the file a killed run
// leaves behind is never packed; the member appears under its own name only when committed.
TEST(WindowsMemberFile, WritesUnderATemporaryNameThatAWalkLeavesOut) {
  ScratchDirectory dir;
  os::MemberFile member;
  ASSERT_EQ(member.Begin(dir.Path(), "m.txt", {}, {}, false), 0);
  const std::vector<std::string> during = Found(dir / "*");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(os::IsPendingFileName(during[0])) << during[0];
  ASSERT_EQ(os::WriteAll(member.Output(), "data", 4), 0);
  ASSERT_EQ(member.Commit(), 0);
  EXPECT_EQ(Found(dir / "*"), std::vector<std::string>{"m.txt"});
  EXPECT_EQ(dir.Get("m.txt"), "data");
}

TEST(WindowsFileSearch, YieldsFilesOfEveryAttributeButNoDirectories) {
  ScratchDirectory dir;
  dir.Put("plain.dat", "p");
  dir.Put("hidden.dat", "h", FILE_ATTRIBUTE_HIDDEN);
  dir.Put("readonly.dat", "r", FILE_ATTRIBUTE_READONLY);
  dir.Put("system.dat", "s", FILE_ATTRIBUTE_SYSTEM);
  dir.Put("other.txt", "o");
  CreateDirectoryA((dir / "folder.dat").c_str(), nullptr);

  std::vector<std::string> names = Found(dir / "*.dat");
  std::sort(names.begin(), names.end()); // the order is the file system's
  EXPECT_EQ(names,
            (std::vector<std::string>{"hidden.dat", "plain.dat", "readonly.dat", "system.dat"}));
  EXPECT_EQ(Found(dir / "PLAIN.DAT"), std::vector<std::string>{"plain.dat"});
  EXPECT_EQ(Found(dir.Path() + "/plain.dat"), std::vector<std::string>{"plain.dat"});
  EXPECT_TRUE(Found(dir / "folder.dat").empty());
  EXPECT_TRUE(Found(dir / "*.none").empty());
  EXPECT_TRUE(Found(dir / "missing\\*.dat").empty());
}

TEST(WindowsFileSearch, DirectoryPartEndsAtTheLastSeparatorOrColon) {
  const std::pair<const char *, const char *> cases[] = {
      {"*.dat", ""},
      {"data\\*.dat", "data\\"},
      {"data/*.dat", "data/"},
      {"c:x.dat", "c:"},
      {"c:\\games\\data/sub\\*.d?t", "c:\\games\\data/sub\\"},
      {"a/b\\c:d", "a/b\\c:"},
      {"\\\\server\\share\\*", "\\\\server\\share\\"},
  };
  for (auto [pattern, directory] : cases)
    EXPECT_EQ(DirectoryPart(pattern), directory) << pattern;
}

// LCMapStringEx's upper case, through UTF-16, gives what the POSIX mapping gives for these names.
TEST(WindowsLetterCase, MapsLettersBeyondAsciiAndRefusesWhatIsNoUtf8) {
  for (const test::UpperCaseCase &c : test::kUpperCaseCases) {
    std::optional<std::string> upper = os::UpperCaseUtf8(c.utf8);
    EXPECT_EQ(upper.has_value(), c.upper != nullptr) << c.utf8;
    if (upper && c.upper)
      EXPECT_EQ(*upper, std::string(c.upper)) << c.utf8;
  }
}

// BCrypt's SHA-256 gives what OpenSSL's gives on POSIX.
TEST(WindowsHash, Sha256IsTheStandardOne) {
  os::Sha256 hash; // one object, digest after digest
  for (const test::Sha256Case &c : test::kSha256Cases)
    EXPECT_EQ(test::Sha256Hex(hash, c.data), std::string(c.digest));
}

TEST(WindowsCodec, MakesTheSameStreamsAsEveryOtherBuild) {
  const test::Bytes input = test::EveryBuildInput();
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    const test::Bytes stream = EncodeStream(input, LevelOptions(level));
    EXPECT_EQ(stream.size(), test::kEveryBuildStreams[level - kMinLevel].size) << "level " << level;
    EXPECT_EQ(test::Fingerprint(stream), test::kEveryBuildStreams[level - kMinLevel].fingerprint)
        << "level " << level;
  }
}

} // namespace
} // namespace kel
