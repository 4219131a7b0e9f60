// The main block of kel_unpack.
#include "program/driver.h"

#include "format/printable.h"
#include "os/dir_search.h"
#include "program/extract.h"
#include "program/messages.h"
#include "program/runtime/arguments.h"
#include "program/runtime/console.h"
#include "program/runtime/file_stream.h"
#include "program/runtime/format.h"
#include "program/runtime/process.h"

#include <string>
#include <vector>

namespace kel {

void FailWith(std::string_view format, std::initializer_list<std::string_view> args) {
  console::WriteLine(FormatText(format, args));
  Halt();
}

void RunProgram() {
  console::WriteLine(MessageTable[MsgBanner]);
  console::EndLine();
  // With no arguments there is no archive pattern to search, so the usage text is printed and the
  // run ends.
  if (ArgumentCount() == 0)
    FailWith(MessageTable[MsgUsage], {});

  std::vector<std::string> MaskList;
  // Arguments from 2 on are member masks; "*.*" stands in when none are given, so every member is
  // selected.
  for (int i = 2; i <= ArgumentCount(); ++i)
    MaskList.push_back(Argument(i));
  if (MaskList.empty())
    MaskList.emplace_back("*.*");

  const std::string &pattern = Argument(1);
  // Argument 1 may hold wildcards; the run stops only when it matches no file at all.
  os::FileSearch SearchRec(pattern);
  if (!SearchRec.Found())
    FailWith(MessageTable[MsgArchiveNotFound],
             {Shown(pattern, OnTerminal(console::IsInteractive()))});

  // The search yields bare names, so the pattern's directory part is put back in front to open
  // each match.
  const std::string directory = os::DirectoryPart(pattern);
  for (; SearchRec.Found(); SearchRec.Next()) {
    // The stream is destroyed at the end of each pass, which drops its handle from the protected
    // files and from the read-ahead buffer.
    FileStream ArchiveStream = FileStream::OpenRead(directory + SearchRec.Name());
    console::Write(MessageTable[MsgArchiveTitle]);
    console::WriteLine(Shown(SearchRec.Name(), OnTerminal(console::IsInteractive())));
    console::EndLine();
    ExtractArchive(ArchiveStream, MaskList);
    console::EndLine();
  }
}

} // namespace kel
