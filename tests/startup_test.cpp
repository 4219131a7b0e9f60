// Start-up: the packed message image built into the program unpacks to the catalogue, and a
// build whose image is damaged or declares a size off by one ends silently with exit code 0.
#include "codec/unpack.h"
#include "program/messages.h"
#include "program/packed_messages.h"
#include "sandbox.h"
#include "stream_audit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

std::uint32_t Word(const std::uint8_t *at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

std::vector<std::uint32_t> ReadCalls;
std::vector<std::uint32_t> WriteCalls;
std::vector<std::uint8_t> Written;

std::uint32_t CountingRead(void *run, std::uint8_t *buffer, std::uint32_t count) {
  const std::uint32_t n = PackedRead(run, buffer, count);
  ReadCalls.push_back(n);
  return n;
}

std::uint32_t CountingWrite(void *, const std::uint8_t *buffer, std::uint32_t count) {
  WriteCalls.push_back(count);
  Written.insert(Written.end(), buffer, buffer + count);
  return 0;
}

TEST(PackedMessages, IsOneWellFormedStreamOfTheMessageImage) {
  const std::uint32_t streamLength = Word(PackedMessages);
  EXPECT_EQ(Word(PackedMessages + 4), kMessageImage.size());
  const test::StreamAudit audit =
      test::AuditStream({PackedMessages + 8, PackedMessages + 8 + streamLength});
  EXPECT_EQ(audit.fault, ""); // this includes: the stream length ends at its last bit
  EXPECT_TRUE(std::equal(audit.output.begin(), audit.output.end(), kMessageImage.begin(),
                         kMessageImage.end()));
  EXPECT_LT(streamLength, kMessageImage.size());

  // The decoder takes it in one read and hands the image over in one write.
  MessageUnpacking run{};
  run.PackedCursor = PackedMessages + 8;
  run.PackedLeft = streamLength;
  UnpackWorkArea work{};
  EXPECT_EQ(Unpack(work, CountingRead, CountingWrite, &run).Status, kUnpackOk);
  ASSERT_FALSE(ReadCalls.empty());
  EXPECT_EQ(ReadCalls[0], streamLength);
  for (std::size_t i = 1; i < ReadCalls.size(); ++i)
    EXPECT_EQ(ReadCalls[i], 0u);
  EXPECT_EQ(WriteCalls,
            std::vector<std::uint32_t>{static_cast<std::uint32_t>(kMessageImage.size())});
  EXPECT_TRUE(
      std::equal(Written.begin(), Written.end(), kMessageImage.begin(), kMessageImage.end()));
}

TEST(PackedRead, HandsOverWhatIsLeftThenNothing) {
  const std::uint8_t source[5] = {1, 2, 3, 4, 5};
  MessageUnpacking run{};
  run.PackedCursor = source;
  run.PackedLeft = 5;
  std::uint8_t buffer[8192] = {};
  EXPECT_EQ(PackedRead(&run, buffer, 3), 3u);
  EXPECT_EQ(PackedRead(&run, buffer + 3, 8192), 2u);
  EXPECT_EQ(std::memcmp(buffer, source, 5), 0);
  EXPECT_EQ(PackedRead(&run, buffer, 8192), 0u);
  EXPECT_EQ(run.PackedCursor, source + 5);
  EXPECT_EQ(run.PackedLeft, 0u);
}

TEST(UnpackMessages, FillsTheTableAndIgnoresBytesBeyondTheImage) {
  UnpackMessages();
  for (int i = 0; i < kMessageCount; ++i)
    EXPECT_EQ(std::string_view(MessageTable[i]), kMessageTexts[i]) << "message " << i;
  EXPECT_EQ(std::memcmp(MessageImage, kMessageImage.data(), kMessageImage.size()), 0);

  // A second call does nothing; bytes written past the image are counted, never stored.
  const char *const banner = MessageTable[MsgBanner];
  UnpackMessages();
  EXPECT_EQ(MessageTable[MsgBanner], banner);
  std::uint8_t *const imageEnd = MessageImage + kMessageImage.size();
  MessageUnpacking full{nullptr, 0, imageEnd, imageEnd,
                        static_cast<std::uint32_t>(kMessageImage.size())};
  const std::uint8_t extra[3] = {'x', 'y', 'z'};
  EXPECT_EQ(UnpackedWrite(&full, extra, 3), 0u);
  EXPECT_EQ(full.ImageWritten, kMessageImage.size() + 3);
  EXPECT_EQ(full.ImageCursor, imageEnd);
  EXPECT_EQ(std::memcmp(MessageImage, kMessageImage.data(), kMessageImage.size()), 0);

  FreeMessages();
  EXPECT_EQ(MessageImage, nullptr);
  FreeMessages(); // a second call does nothing
}

// Runs `program` with `arguments` (separated by blanks) in a fresh directory.
test::Result RunProgram(const std::string &program, const std::string &arguments) {
  const test::Sandbox box("kel_startup_test");
  test::ChildSetup setup;
  setup.directory = box.Work();
  setup.stdoutPath = box.Capture() / "out";
  setup.stderrPath = box.Capture() / "err";
  std::vector<std::string> command = {program};
  for (const std::string &word : test::Words(arguments))
    command.push_back(word);
  test::Result run;
  run.exitCode = test::WaitChild(test::StartChild(command, setup));
  run.out = test::ReadFile(setup.stdoutPath);
  run.err = test::ReadFile(setup.stderrPath);
  return run;
}

TEST(StartUp, ABrokenImageEndsTheRunSilentlyWithExitCodeZero) {
  // The real program, as a check that the runs below would show output if there were any.
  const test::Result real = RunProgram(KEL_UNPACK_PATH, "");
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_TRUE(real.out.starts_with(std::string(kMessageTexts[MsgBanner]) + "\r\n")) << real.out;

  const struct {
    const char *name;
    const char *path;
  } kBroken[] = {
      {"first table rejected", KEL_UNPACK_TABLES_DAMAGED_PATH},
      {"stream cut in half", KEL_UNPACK_TRUNCATED_PATH},
      {"unpacked size one too large", KEL_UNPACK_SIZE_PLUS_ONE_PATH},
      {"unpacked size one too small", KEL_UNPACK_SIZE_MINUS_ONE_PATH},
  };
  for (const auto &broken : kBroken) {
    for (const char *arguments : {"", "no_such_archive.dat", "*.dat *.txt"}) {
      const test::Result run = RunProgram(broken.path, arguments);
      EXPECT_EQ(run.exitCode, 0) << broken.name << ", arguments " << arguments;
      EXPECT_EQ(run.out, "") << broken.name << ", arguments " << arguments;
      EXPECT_EQ(run.err, "") << broken.name << ", arguments " << arguments;
    }
  }
}

} // namespace
} // namespace kel
