// kel_codec: packs data into the stream format of the message image and unpacks such streams, as a
// filter or on files, for developers of the format and anyone who wants to try it.
//
//   kel_codec encode [-1 .. -9] [-T N] [FILE] [-o OUT]
//   kel_codec decode [FILE] [-o OUT] [--chunk N] [--stop-at K] [--trace]
//
// The options are the rows of kOptions, read with kel_pack's grammar (cli/options.h), and may
// stand before the command word too.
//
// FILE absent or "-" is standard input, OUT absent or "-" standard output; a terminal is refused
// as either. Both directions stream: encode holds N segments of input at a time (StreamEncoder)
// and codes them on N threads, decode hands kel::Unpack the input as it asks and writes each
// hand-over out at once.
//
// decode runs kel::Unpack with a reader that hands over min(count, N, bytes left) bytes per call
// (N >= 2, default 8192) and a writer that writes the bytes out and answers 1 on its K-th call
// (after writing). --trace writes "read <bytes delivered>" or "write <count>" to standard error
// for every callback call, in call order.
//
// Every failure is one line "kel_codec: NAME: cause" on standard error, NAME escaped there when it
// is a terminal. Exit status: 0 done (also
// after the warning about bytes after the stream), 1 a file that cannot be opened, a terminal, no
// memory; 2 a truncated or damaged stream; 64 wrong usage; 74 a failed read or write, or an output
// file that cannot be created or put in place.
#include "cli/options.h"
#include "codec/encoder.h"
#include "codec/unpack.h"
#include "format/printable.h"
#include "os/files.h"
#include "os/process.h"
#include "os/threads.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kFailure = 1;
constexpr int kStreamError = 2;
constexpr int kUsageError = 64;
constexpr int kIoError = 74;

// Input is read and encoded this much at a time; the encoder keeps what it needs of it.
constexpr std::size_t kEncodeStep = 65536;

constexpr const char *kHelp =
    "usage: kel_codec encode [-1 .. -9] [-T N] [FILE] [-o OUT]\n"
    "       kel_codec decode [FILE] [-o OUT] [--chunk N] [--stop-at K] [--trace]\n"
    "       kel_codec -h | --help | --version\n"
    "\n"
    "encode packs FILE into one stream; decode unpacks the one stream that FILE holds. FILE\n"
    "absent or \"-\": standard input. Neither reads from a terminal or writes to one.\n"
    "\n"
    "Options may come before or after the other arguments, also before the command word. A\n"
    "value follows its option as the next argument, directly after a short option, or after\n"
    "'=' with a long one; a long option may be shortened to any start that names no other.\n"
    "\n"
    "-1 .. -9     encode: fastest (-1) to smallest (-9); default -6\n"
    "-T N         encode: code N segments of 1 MiB side by side on N threads (0: one per\n"
    "             processor; default 2, or 1 on a single processor); N does not change the stream\n"
    "-o OUT       write to OUT, put in place only when the run succeeds (\"-\": standard output)\n"
    "--chunk N    decode: hand the decoder at most N bytes per read (2 or more; default 8192)\n"
    "--stop-at K  decode: stop the decoder at its K-th write, after writing it (1 or more)\n"
    "--trace      decode: print \"read N\" or \"write N\" on standard error for every callback\n"
    "--help       print this help and exit (-h too)\n"
    "--version    print the version and exit\n"
    "--           end of options: what follows is FILE, even when it begins with '-'\n"
    "\n"
    "exit status: 0 done (also after the warning \"trailing bytes after the stream\");\n"
    "1 a file cannot be opened, a terminal refused, memory exhausted; 2 truncated or damaged\n"
    "stream; 64 wrong usage; 74 a read or write failed, or OUT could not be created or\n"
    "put in place.\n";

// A failure that ends the run: its message (without the program's name) and exit status.
struct Failure {
  int status;
  std::string message;
};

// How the messages on standard error show a name (a FILE, an OUT, an argument): escaped on a
// terminal, so that a hostile name cannot steer it; as given into a file or a pipe.
kel::Showing NameShowing() {
  static const bool terminal = kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput);
  return kel::OnTerminal(terminal);
}

[[noreturn]] void Fail(int status, const std::string &name, const std::string &cause) {
  throw Failure{status, kel::Shown(name, NameShowing()) + ": " + cause};
}
[[noreturn]] void FailSystem(int status, const std::string &name, const std::string &action,
                             kel::os::Error error) {
  Fail(status, name, action + ": " + kel::os::ErrorText(error));
}

// What the command line gives.
struct Options {
  std::vector<std::string> operands; // the FILE, when given; the command word is not one of them
  bool help = false;                 // -h, --help
  bool version = false;
  bool encode = false;
  std::string input = "-";
  std::optional<std::string> output; // -o; absent: "-"
  std::uint32_t chunk = 8192;
  std::uint64_t stopAt = 0; // 0: never stop
  bool trace = false;
  int level = kel::kDefaultLevel;
  int threads = -1; // -1: the default
};

// Threads are bounded so that a mistyped count cannot take all memory: each holds a segment.
constexpr std::uint64_t kMaxThreads = 64;

// The status after --help or --version: 0, or a failed write to standard output (a full disk, a
// closed pipe) reported as every failed write is.
int TextWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout))
    return 0;
  std::fputs("kel_codec: cannot write to standard output\n", stderr);
  return kIoError;
}

int Usage(const std::string &problem) {
  std::fprintf(stderr, "kel_codec: %s; see kel_codec --help\n", problem.c_str());
  return kUsageError;
}

// Reads `value`, given to the option `spelled`, into `count`: a whole decimal number from minimum
// to maximum. Returns the problem when it is none, which names the value as `valueName`.
std::string ReadCount(std::string_view spelled, std::string_view value, std::uint64_t minimum,
                      std::uint64_t maximum, const char *valueName, std::uint64_t &count) {
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (error == std::errc{} && end == value.data() + value.size() && count >= minimum &&
      count <= maximum)
    return {};
  return std::string(spelled) + " needs a " + valueName;
}

// The commands, as bits of an option's `commands`.
constexpr unsigned kEncode = 1;
constexpr unsigned kDecode = 2;
constexpr const char *kCommandWords[] = {"encode", "decode"};

// The values of the options that take a number, as their messages name them.
constexpr const char *kThreadsValue = "whole number from 0 to 64";
static_assert(kMaxThreads == 64, "kThreadsValue names the most threads");
constexpr const char *kChunkValue = "whole number from 2 to 4294967295";
constexpr const char *kStopAtValue = "whole number of 1 or more";

using Option = kel::cli::Option<Options>;
using Value = const std::string &;

// -1 .. -9: the level is the digit.
std::string SetLevel(Options &o, std::string_view spelled, Value) {
  o.level = spelled[1] - '0';
  return {};
}

constexpr Option Level(char digit) {
  return {.letter = digit,
          .name = nullptr,
          .value = nullptr,
          .commands = kEncode,
          .set = SetLevel,
          .alone = true};
}

// clang-format off
constexpr Option kOptions[] = {
    {'h', "help", nullptr, kEncode | kDecode,
     [](Options &o, std::string_view, Value) { o.help = true; return std::string(); }, true},
    {0, "version", nullptr, kEncode | kDecode,
     [](Options &o, std::string_view, Value) { o.version = true; return std::string(); }, true},
    {'o', nullptr, "file name", kEncode | kDecode,
     [](Options &o, std::string_view, Value value) {
       if (o.output)
         return std::string("more than one -o");
       o.output = value;
       return std::string();
     }},
    Level('1'), Level('2'), Level('3'), Level('4'), Level('5'), Level('6'), Level('7'),
    Level('8'), Level('9'),
    {'T', nullptr, kThreadsValue, kEncode,
     [](Options &o, std::string_view spelled, Value value) {
       std::uint64_t count = 0;
       std::string problem = ReadCount(spelled, value, 0, kMaxThreads, kThreadsValue, count);
       o.threads = static_cast<int>(count);
       return problem;
     }},
    {0, "chunk", kChunkValue, kDecode,
     [](Options &o, std::string_view spelled, Value value) {
       std::uint64_t count = 0;
       std::string problem = ReadCount(spelled, value, 2, UINT32_MAX, kChunkValue, count);
       o.chunk = static_cast<std::uint32_t>(count);
       return problem;
     }},
    {0, "stop-at", kStopAtValue, kDecode,
     [](Options &o, std::string_view spelled, Value value) {
       return ReadCount(spelled, value, 1, UINT64_MAX, kStopAtValue, o.stopAt);
     }},
    {0, "trace", nullptr, kDecode,
     [](Options &o, std::string_view, Value) { o.trace = true; return std::string(); }},
};
// clang-format on

// Reads the command line into `options`. Gives the exit status when the run ends here (help,
// version, wrong usage), -1 when it goes on.
int ParseArguments(int argc, char **argv, Options &options) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // kel_codec's messages: the user's text as on standard error, an unknown option in double
  // quotes, the other command's option with its command ("-T is an option of encode").
  const kel::cli::Wording wording{
      .commands = kCommandWords, .showing = NameShowing(), .quote = '"', .namesItsCommand = true};
  // The command word may follow options ("kel_codec -o out encode"), and "--" too.
  std::size_t at = kel::cli::CommandWordAt<Options>(kOptions, args);
  if (at < args.size() && args[at] == "--")
    ++at;
  const bool wordGiven = at < args.size();
  const std::string word = wordGiven ? args[at] : "";
  const unsigned command = word == "encode" ? kEncode : word == "decode" ? kDecode : 0;
  std::string problem;
  if (command != 0) {
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
    problem = kel::cli::ParseArguments<Options>(kOptions, wording, command, args, options);
  } else {
    // Without a command, what stands before where it should is read as the options of either,
    // so that a help, the version or a wrong option there comes first.
    args.resize(at);
    problem =
        kel::cli::ParseArguments<Options>(kOptions, wording, kEncode | kDecode, args, options);
  }
  if (!problem.empty())
    return Usage(problem);
  if (options.help) {
    std::fputs(kHelp, stdout);
    return TextWritten();
  }
  if (options.version) {
    std::puts("kel_codec " KEL_VERSION);
    return TextWritten();
  }
  if (!wordGiven)
    return Usage("no command (encode or decode)");
  if (command == 0)
    return Usage("unknown command \"" + kel::Shown(word, NameShowing()) + "\" (encode or decode)");
  if (options.operands.size() > 1)
    return Usage("more than one FILE");
  if (!options.operands.empty())
    options.input = options.operands[0];
  options.encode = command == kEncode;
  return -1;
}

// Where the input comes from: a named file or standard input, read to its end once.
struct Input {
  std::string name; // in messages: the file name as given, or "standard input"
  kel::os::File file;
  kel::os::Handle handle = kel::os::kNoHandle;
  bool ended = false;       // a read found the end (or failed)
  kel::os::Error error = 0; // the failed read
};

void OpenInput(const std::string &path, Input &input) {
  if (path == "-") {
    input.name = "standard input";
    if (kel::os::IsTerminal(kel::os::StandardStream::Input))
      Fail(kFailure, input.name, "is a terminal; name a FILE or redirect standard input");
    input.handle = kel::os::StandardHandle(kel::os::StandardStream::Input);
    return;
  }
  input.name = path;
  kel::os::FileInfo info;
  if (kel::os::Error error = kel::os::OpenReadStream(path, input.file, info))
    FailSystem(kFailure, input.name, "cannot open", error);
  if (kel::os::IsTerminalHandle(input.file.Get()))
    Fail(kFailure, input.name, "is a terminal; a stream is not read from one");
  input.handle = input.file.Get();
}

// Reads at least `least` and at most `most` bytes; fewer than `least` only at the end of the
// input or after a failed read, which is kept in input.error. A pipe delivers what its writer has
// written so far: read on until there are `least`.
std::size_t ReadAtLeast(Input &input, std::uint8_t *buffer, std::size_t least, std::size_t most) {
  std::size_t total = 0;
  while (total < least && !input.ended) {
    std::size_t done = 0;
    input.error = kel::os::Read(input.handle, buffer + total, most - total, done);
    input.ended = input.error != 0 || done == 0;
    total += done;
  }
  return total;
}

// Reads `count` bytes; fewer only at the end of the input or after a failed read.
std::size_t ReadSome(Input &input, std::uint8_t *buffer, std::size_t count) {
  return ReadAtLeast(input, buffer, count, count);
}

void CheckRead(const Input &input) {
  if (input.error != 0)
    FailSystem(kIoError, input.name, "cannot read", input.error);
}

// Where the output goes: standard output, a device or FIFO written as it is, or a pending file
// that takes OUT's place on success.
struct Output {
  std::string name; // in messages: OUT as given, or "standard output"
  kel::os::File device;
  kel::os::PendingFile pending;
  bool pendingUsed = false;
  kel::os::Handle handle = kel::os::kNoHandle;
  kel::os::Error error = 0; // the failed write
};

void OpenOutput(const std::string &path, Output &output) {
  if (path == "-") {
    output.name = "standard output";
    if (kel::os::IsTerminal(kel::os::StandardStream::Output))
      Fail(kFailure, output.name, "is a terminal; use -o OUT or redirect standard output");
    output.handle = kel::os::StandardHandle(kel::os::StandardStream::Output);
    return;
  }
  output.name = path;
  // A device or FIFO (-o /dev/null) is written to; renaming a file over it would replace it.
  kel::os::FileInfo info;
  if (kel::os::InspectPath(path, true, info) == 0 && info.kind == kel::os::PathKind::Other) {
    if (kel::os::Error error = kel::os::OpenWrite(path, output.device))
      FailSystem(kIoError, output.name, "cannot open", error);
    if (kel::os::IsTerminalHandle(output.device.Get()))
      Fail(kFailure, output.name, "is a terminal; a stream is not written to one");
    output.handle = output.device.Get();
    return;
  }
  // When OUT is a symbolic link, the file it leads to is replaced and the link stays.
  if (kel::os::Error error = output.pending.Create(kel::os::ResolveLink(path)))
    FailSystem(kIoError, output.name,
               "cannot create a file in " + kel::Shown(output.pending.Directory(), NameShowing()),
               error);
  output.pendingUsed = true;
  output.handle = output.pending.Output();
}

// Writes unless an earlier write failed; the first failure stays in output.error.
void Write(Output &output, std::span<const std::uint8_t> bytes) {
  if (output.error == 0)
    output.error = kel::os::WriteAll(output.handle, bytes.data(), bytes.size());
}

void CheckWrite(const Output &output) {
  if (output.error != 0)
    FailSystem(kIoError, output.name, "cannot write", output.error);
}

// Puts a new OUT in place; until then it does not exist (or is the earlier file). A device's
// delayed write failure shows when it is closed.
void FinishOutput(Output &output) {
  if (output.device.IsOpen()) {
    if (kel::os::Error error = output.device.Close())
      FailSystem(kIoError, output.name, "cannot write", error);
  }
  if (!output.pendingUsed)
    return;
  const kel::os::PendingFile::Failure failure = output.pending.Commit();
  if (failure.error != 0)
    FailSystem(kIoError, output.name, std::string("cannot ") + failure.action, failure.error);
}

void Encode(const Options &options, Input &input, Output &output) {
  kel::EncoderOptions settings = kel::LevelOptions(options.level);
  const unsigned processors = kel::os::ProcessorCount();
  settings.threads = options.threads < 0 ? static_cast<int>(std::min(processors, 2u))
                     : options.threads == 0
                         ? static_cast<int>(std::min<std::uint64_t>(processors, kMaxThreads))
                         : options.threads;
  settings.runTasks = kel::os::RunTogether;
  kel::StreamEncoder encoder(settings);
  std::vector<std::uint8_t> part(kEncodeStep);
  for (;;) {
    const std::size_t n = ReadSome(input, part.data(), part.size());
    CheckRead(input);
    if (n == 0)
      break;
    Write(output, encoder.Add({part.data(), n}));
    CheckWrite(output);
  }
  Write(output, encoder.Finish());
  CheckWrite(output);
}

// Input read ahead of the decoder, which asks for 8192 bytes at a time: a read takes whatever the
// input has ready, up to this much, so a pipe's writer is woken an eighth as often.
constexpr std::size_t kReadAhead = 65536;

// State of the decode run, handed to the callbacks as their context.
struct DecodeRun {
  Input *input = nullptr;
  Output *output = nullptr;
  std::uint32_t chunk = 8192;
  std::uint64_t stopAt = 0;
  bool trace = false;
  std::uint64_t writeCalls = 0;
  bool inputEnded = false; // the reader has answered 0
  bool stopped = false;    // the writer has answered 1 for --stop-at
  std::vector<std::uint8_t> ahead = std::vector<std::uint8_t>(kReadAhead);
  std::size_t aheadStart = 0; // the bytes read and not yet handed over: [aheadStart, aheadEnd)
  std::size_t aheadEnd = 0;
};

// Hands over min(count, chunk) bytes, fewer only where the input ends, as a plain read would.
std::uint32_t CodecRead(void *context, std::uint8_t *buffer, std::uint32_t count) {
  DecodeRun &run = *static_cast<DecodeRun *>(context);
  const std::size_t want = std::min(count, run.chunk);
  std::size_t n = 0;
  while (n < want) {
    if (run.aheadStart == run.aheadEnd) {
      run.aheadStart = 0;
      run.aheadEnd = ReadAtLeast(*run.input, run.ahead.data(), std::min(want - n, run.ahead.size()),
                                 run.ahead.size());
      if (run.aheadEnd == 0)
        break;
    }
    const std::size_t take = std::min(want - n, run.aheadEnd - run.aheadStart);
    std::memcpy(buffer + n, run.ahead.data() + run.aheadStart, take);
    run.aheadStart += take;
    n += take;
  }
  run.inputEnded = run.inputEnded || n == 0;
  if (run.trace)
    std::fprintf(stderr, "read %u\n", static_cast<unsigned>(n));
  return static_cast<std::uint32_t>(n);
}

std::uint32_t CodecWrite(void *context, const std::uint8_t *buffer, std::uint32_t count) {
  DecodeRun &run = *static_cast<DecodeRun *>(context);
  ++run.writeCalls;
  if (run.trace)
    std::fprintf(stderr, "write %u\n", static_cast<unsigned>(count));
  Write(*run.output, {buffer, count});
  run.stopped = run.stopAt != 0 && run.writeCalls == run.stopAt;
  return run.stopped || run.output->error != 0 ? 1 : 0;
}

// Decodes the one stream of the input. True when bytes follow the stream.
bool Decode(const Options &options, Input &input, Output &output) {
  DecodeRun run{&input, &output, options.chunk, options.stopAt, options.trace};
  // The decoder's work area, some 53 KiB, zeroed as a first run's window expects.
  const auto work = std::make_unique<kel::UnpackWorkArea>();
  const kel::UnpackResult result = kel::Unpack(*work, CodecRead, CodecWrite, &run);
  CheckRead(input);
  CheckWrite(output);
  if (run.stopped)
    return false; // asked to stop: the rest of the stream is not looked at
  // The decoder reports a cut stream and a damaged one alike. A stream that ran out of input
  // made the decoder ask for more after the reader had answered 0; a damaged one was rejected
  // with input left. A run that used bits past the end was cut short too, even if those bits
  // happened to end it.
  if (result.Status != kel::kUnpackOk || result.UnreadBits < 0)
    Fail(kStreamError, input.name, run.inputEnded ? "truncated stream" : "damaged stream");
  if (result.UnreadBits >= 8)
    return true;
  if (run.aheadStart != run.aheadEnd)
    return true; // read ahead, never handed to the decoder
  std::uint8_t probe;
  const bool more = ReadSome(input, &probe, 1) == 1;
  CheckRead(input);
  return more;
}

int Main(int argc, char **argv) {
  kel::os::UseBinaryStandardStreams();
  kel::os::IgnoreFileSizeLimitSignal();
  Options options;
  if (const int status = ParseArguments(argc, argv, options); status >= 0)
    return status;

  Input input;
  OpenInput(options.input, input);
  Output output;
  OpenOutput(options.output.value_or("-"), output);
  if (options.encode) {
    Encode(options, input, output);
  } else if (Decode(options, input, output)) {
    std::fprintf(stderr, "kel_codec: %s: trailing bytes after the stream\n",
                 kel::Shown(input.name, NameShowing()).c_str());
  }
  FinishOutput(output);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const Failure &failure) {
    std::fprintf(stderr, "kel_codec: %s\n", failure.message.c_str());
    return failure.status;
  } catch (const std::exception &error) { // out of memory
    std::fprintf(stderr, "kel_codec: %s\n", error.what());
    return kFailure;
  }
}
