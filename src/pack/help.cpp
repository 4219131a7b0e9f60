// The help texts. Each command's text names exactly the options the table gives that command (a
// test holds them to it); the option grammar is said once, in the program's text.
#include "pack/help.h"

namespace kel::pack {

// The commands in the same order as kTexts and as the usage lines below. It is one line, so it can
// stand in a short message where a whole help text would be too long.
const char *const kCommandsUsage =
    "kel_pack create|list|extract|check|update|delete|diff|mount|unmount ...";

// The text for the program as a whole. It lists each command's usage line, repeated word for word
// from the kXxxUsage constants and from each command's help, and these are separate literals, so a
// change to one usage must be made in all three places. It is also the only place that states the
// option grammar (grouping, '=', "--", shortened long options); the per-command texts rely on it
// and do not repeat it.
const char *const kProgramHelp = R"(Usage: kel_pack create [OPTION]... ARCHIVE PATH...
       kel_pack list [OPTION]... ARCHIVE [PATTERN]...
       kel_pack extract [OPTION]... ARCHIVE [PATTERN]...
       kel_pack check [OPTION]... ARCHIVE...
       kel_pack update [OPTION]... ARCHIVE PATH...
       kel_pack delete [OPTION]... ARCHIVE PATTERN...
       kel_pack diff [OPTION]... OLD NEW [PATTERN]...
       kel_pack mount [OPTION]... ARCHIVE DIR
       kel_pack unmount DIR

Creates, lists, extracts, checks and compares VXBG resource archives, the
archives that kel_unpack extracts, and shows them as folders.

Commands:
  create   write ARCHIVE holding the files named by the PATHs
  list     show the members of ARCHIVE and check it
  extract  write the members of ARCHIVE, creating directories as needed
  check    report damage and names that cannot be extracted everywhere
  update   replace members of ARCHIVE by the files the PATHs name, add new ones
  delete   remove the members the PATTERNs select from ARCHIVE
  diff     name the members that differ between OLD and NEW
  mount    show ARCHIVE as a read-only folder at DIR (Linux)
  unmount  take away the folder that mount put at DIR

Options may come before or after the other arguments, also before the command
word, and "--" ends them.
Short options may be grouped behind one dash; a value follows its option as
the next argument, directly after a short option, or after '=' with a long
one. A long option may be shortened to any start that names no other option of
the command.

  -h, --help   show this help
  --version    show the version of kel_pack

Run 'kel_pack COMMAND --help' for the details and options of a command.
)";

namespace {

// The usage constants hold the first line of each help text without "Usage: ". Each is paired with
// its help in kTexts, and UsageOf returns it.
constexpr const char *kCreateUsage = "kel_pack create [OPTION]... ARCHIVE PATH...";
// Its PATTERNs are optional, so an ARCHIVE alone lists every member.
constexpr const char *kListUsage = "kel_pack list [OPTION]... ARCHIVE [PATTERN]...";
// Its PATTERNs are optional here too; without any, every member is extracted.
constexpr const char *kExtractUsage = "kel_pack extract [OPTION]... ARCHIVE [PATTERN]...";
// The only command that takes several ARCHIVEs.
constexpr const char *kCheckUsage = "kel_pack check [OPTION]... ARCHIVE...";
constexpr const char *kUpdateUsage = "kel_pack update [OPTION]... ARCHIVE PATH...";
// Its PATTERNs are required, unlike those of list and extract.
constexpr const char *kDeleteUsage = "kel_pack delete [OPTION]... ARCHIVE PATTERN...";
// It takes two archives, OLD before NEW, then optional PATTERNs.
constexpr const char *kDiffUsage = "kel_pack diff [OPTION]... OLD NEW [PATTERN]...";
// DIR is the folder the archive is shown at.
constexpr const char *kMountUsage = "kel_pack mount [OPTION]... ARCHIVE DIR";
// It takes no options besides help, so it has no [OPTION]... part.
constexpr const char *kUnmountUsage = "kel_pack unmount DIR";

// The delimiter "help" is needed, not just decoration. The text holds `(-L follows it)")`, and a
// plain R"( literal would end at its `)"`. If another text gains such a run, it needs a delimiter
// of its own. The text promises that an existing ARCHIVE is replaced only when the new one is
// whole, and it quotes the notes a walk writes word for word. Those quotes must change together
// with the messages they copy.
constexpr const char *kCreateHelp = R"help(Usage: kel_pack create [OPTION]... ARCHIVE PATH...

Writes ARCHIVE holding each file named by a PATH, stored under that path with
'/' between its parts (a leading "./", empty and "." parts left out). An
absolute PATH is stored without its leading '/' (on Windows also its drive),
with one note on standard error: "kel_pack: leading '/' removed from member
names". A PATH that is a directory is walked: its files are stored in
byte-wise order of their names, the directories themselves are not stored. A
symbolic link to a file is stored as the file's bytes; a link to a directory
met in a walk is not followed unless -L is given. A walk leaves out ARCHIVE
itself, and with a note on standard error each, then goes on:
  - a link to a directory it does not follow ("kel_pack: d/l: not followed: a
    link to a directory (-L follows it)"), with -L one to a directory that
    holds it ("not followed: a link to a directory that holds it");
  - a FIFO, a socket or a device ("kel_pack: d/p: not stored: a FIFO"), also
    one named as a PATH;
  - a symbolic link that leads nowhere ("not stored: a symbolic link that
    leads nowhere");
  - kel_pack's own temporary files (.kel_pack- and six letters or digits).

A PATH that names a file may be followed by --as NAME: the file is stored
under NAME, which is read and checked as a PATH's name is ("kel_pack create
game.dat my_logo.bmp --as data/logo.bmp").

ARCHIVE "-" writes the archive to standard output, which must not be a
terminal (name a file called "-" as "./-"); a walk leaves out the file it goes
to.

Options:
  --as NAME            after a PATH that is a file: store it under NAME
  -C, --directory DIR  read the PATHs relative to DIR (ARCHIVE stays relative
                       to the current directory); once
  --charset CHARSET    store the names in CHARSET (UTF-8, or a code page such
                       as CP932 or CP1252), converted from this system's; a
                       name it cannot hold is refused; default: the names'
                       bytes as they are, on Windows the ANSI code page
  --exclude PATTERN    leave out the walked files and directories (with all
                       they hold) whose stored name or last part matches
                       PATTERN: '*' any run of characters other than '/', '?'
                       one character, [...] one of a set; ending in '/', only
                       directories; may be repeated
  --force              replace an existing ARCHIVE even when it is not a VXBG
                       archive
  -L, --dereference    follow the links to directories that a walk meets,
                       except one to a directory that holds it
  --portable           refuse a name that Windows would refuse (a ':', one of
                       < > " | ? * or a control character, a part ending in
                       '.' or a blank, a device name such as CON or
                       com1.dat), one longer than 256 characters, and names
                       that differ only in letter case; without it each is
                       stored with a warning on standard error
  -v, --verbose        show each stored name on standard output as it is
                       written (on standard error when ARCHIVE is "-"), and
                       the summary line
  --progress           show the progress line even when standard error is no
                       terminal
  --no-progress        never show the progress line
  -h, --help           show this help

ARCHIVE is replaced only when the new archive is complete: after any error it
is left as it was, and no partial file remains. On Linux the new archive has
no name until then, so even a killed run leaves nothing; elsewhere a killed
run can leave a temporary file beside ARCHIVE. When ARCHIVE is a symbolic
link, the file it leads to is written. Refused, with nothing written (every
problem found is reported, one line each):
  - an existing ARCHIVE that is not empty and is no VXBG archive (unless
    --force is given), or one you may not write;
  - a PATH with a ".." part;
  - a name that kel_unpack would refuse, or one holding a '\';
  - a file of 2 GiB or more, or names that overflow the directory;
  - ARCHIVE itself as a PATH;
  - two files that would be stored under the same name, or a file where
    another needs a directory ("a" and "a/b");
  - a PATH that does not exist, or a symbolic link named as a PATH that leads
    nowhere;
  - a directory that cannot be read.
A file that changes size, or whose path leads to another file, while it is
read is an error.

On a terminal, progress is shown on standard error when the work takes longer
than a second: the percent done, bytes and members, the rate and the time
left, and "writing to disk" while a replaced ARCHIVE reaches the disk. At the
end, on a terminal or with -v, a summary line on standard error gives the
members and bytes the archive holds, and the notes if there were any
("kel_pack: a.dat: 2 members, 3 bytes, 1 note").

Exit status: 0 when the archive was written, 1 after an error, 64 after wrong
usage.
)help";

// It describes the matching rules that extract, delete and diff refer to ("as list selects them"),
// so a change to the PATTERN grammar belongs here first. It says the forms for scripts (--names,
// -0, --json, --sha256) are used one at a time and print no summary line. It also says that a
// damaged archive is listed up to the damage, which is then reported.
constexpr const char *kListHelp = R"(Usage: kel_pack list [OPTION]... ARCHIVE [PATTERN]...

Shows one line per member of ARCHIVE: its size in bytes, the offset of its
data in the file, and its name (control characters and C1 controls shown as
\xHH, a '\' as \\), then the number of members and their total size. With
PATTERNs or MASKs, only the members they select, and their number and size.

A PATTERN selects the members whose path as extract writes it (a stored '\'
read as '/'), or last part of it, it matches as a shell matches file names:
'*' any run of characters other than '/', '?' one character (of UTF-8, or a
byte that is none), [...] one of a set, '\' the next character as itself. A
directory that it matches is selected with everything under it: "doc/zstd",
"doc/zstd/" and "zstd" select doc/zstd/README, "*.gz" selects doc/NEWS.gz; a
PATTERN ending in '/' selects through a directory only, never a file of that
name. A member's name as list shows it selects it too. On Windows '\'
separates parts as '/' does, in a PATTERN, a MASK and --exclude ("doc\zstd"),
and escapes nothing.

Options:
  -m, --mask MASK      select the members that kel_unpack would select with
                       MASK (the part before a name's first dot and the part
                       after it, letter case ignored); repeatable
  --charset CHARSET    the names in ARCHIVE are in CHARSET (UTF-8, or a code
                       page such as CP932 or CP1252), shown and matched as
                       this system's names; default: as they are, on Windows
                       the system's ANSI code page
  --exclude PATTERN    leave out the members PATTERN would select, whatever
                       else selects them; repeatable
  --names              only the names, one a line, shown as above
  -0, --null           only the names, each as this system calls it, its bytes
                       unescaped, and a NUL after it (for xargs -0)
  --json               one JSON object a line: {"name":...,"size":...,
                       "offset":...}; a name that is not valid UTF-8 has each
                       bad byte as U+FFFD and also "name_hex", its bytes in hex
  --sha256             the SHA-256 of each member's data and its path, in the
                       lines of sha256sum, which checks them in the directory
                       extract writes to (of a name stored twice, the copy
                       extract leaves)
  -h, --help           show this help

The forms for scripts have no summary line; one of them at a time. A PATTERN
or MASK that selects nothing is an error. ARCHIVE is checked as kel_unpack
checks it, and every member's data must lie within the file. A damaged
archive is listed up to the damage, which is then reported on standard error.
--sha256 reads every selected member's data; a name that extract would refuse
is reported on standard error instead. An ARCHIVE that is a pipe, such as
/dev/stdin, is read to its end, and so is standard input for an ARCHIVE '-',
which must not be a terminal.

Exit status: 0 when the archive is sound and every PATTERN and MASK selected a
member, 1 otherwise, 64 after wrong usage.
)";

// This text matches ExtractArchive and ExtractToOutput. With -O, standard output that is the
// archive is refused before anything is read. With --skip-old-files, Refuse says nothing of an
// existing file. With -k, it reports "exists, left as it is" as an error, which is why the exit
// status counts that case. Names shown with -v go to standard output, or to standard error under
// -O, as the two functions print them.
constexpr const char *kExtractHelp = R"(Usage: kel_pack extract [OPTION]... ARCHIVE [PATTERN]...

Writes the members of ARCHIVE that the PATTERNs and MASKs select (neither:
every member), chosen as list chooses them, beneath DIR (default: the current
directory), creating missing directories. An ARCHIVE '-' is read from standard
input.

Options:
  -C, --directory DIR   extract beneath DIR, which must exist
  -m, --mask MASK       select the members that kel_unpack would select with
                        MASK; repeatable
  --charset CHARSET     the names in ARCHIVE are in CHARSET (UTF-8, or a code
                        page such as CP932 or CP1252), converted to this
                        system's names; a name not valid in it is refused;
                        default: as they are, on Windows the ANSI code page
  --exclude PATTERN     leave out the members PATTERN would select, whatever
                        else selects them; repeatable
  -k, --keep-old-files  leave an existing file as it is and report it
  --skip-old-files      leave an existing file as it is, silently
  -v, --verbose         show each name on standard output as it is written (on
                        standard error with -O)
  -O, --to-stdout       write the members' bytes to standard output, one after
                        the other in archive order, and no files
  --progress            show the progress line even when standard error is no
                        terminal
  --no-progress         never show the progress line
  -h, --help            show this help

With -O nothing is written to disk: every selected member's bytes go to
standard output (every copy of a name stored twice), also of a name that
extract would refuse; -C, -k and --skip-old-files have no use then. Standard
output must not be the archive itself.

kel_unpack's rules hold: a name it refuses (absolute, a drive, a ".." part) and
a path with a symbolic link as a directory part are refused; an existing
directory, a file no one may write, the archive itself (also as standard
input) and the files standard output and standard error go to are never
replaced; a link, a special file or a file of several names at a member's
path is replaced, never written through. A member appears under its name only
once it is whole, so an interrupted or failed extraction leaves no half file.
A name stored twice: the later copy wins (with -k the first stays). A refused
or failed member is reported on standard error and the next one follows; a
damaged archive is extracted up to the damage, which is then reported. A
PATTERN or MASK that selects nothing is reported at the end. On a terminal,
progress is shown on standard error when the work takes longer than a second.

Exit status: 0 when every selected member was written and every PATTERN and
MASK selected one, 1 otherwise (also when -k left a file), 64 after wrong
usage.
)";

// The one command whose findings go to standard output rather than standard error. Warnings that
// matter only on Windows go to standard error unless --portable turns them into findings on
// standard output. The text names the three kinds of names that lead to no file: empty, ending in
// '/', and ending in ".". Its examples of names that lead to the same file are "a/b", "a\b" and
// "./a//b".
constexpr const char *kCheckHelp = R"(Usage: kel_pack check [OPTION]... ARCHIVE...

Checks each ARCHIVE as list does and also its names. Each finding is one line
on standard output:
  ARCHIVE: "NAME": finding
or "ARCHIVE: finding" for damage. Findings are names kel_unpack refuses, names
that lead to no file (empty, or ending in '/' or "."), names stored twice,
names extracted to the same file as an earlier one ("a/b", "a\b", "./a//b"),
and a file where another member needs a directory ("a" beside "a/b"): no
system extracts them as stored.

What matters only on Windows is a warning on standard error,
  kel_pack: warning: ARCHIVE: "NAME": finding
and with --portable a finding on standard output, as above: names
Windows refuses (a ':', one of < > " | ? * or a control character, a part
ending in '.' or a blank, a device name such as CON or com1.dat), names longer
than the 256 characters it takes without its long-path form, names that
differ only in letter case (also beyond ASCII in UTF-8 names), and a file
where another member needs a directory once letter case is ignored. The
result is the same on every system. Memory grows with the distinct names and
directories only. An ARCHIVE '-' is read from standard input.

Options:
  --charset CHARSET  the names are in CHARSET (UTF-8, or a code page such as
                     CP932); a name whose bytes are not valid in it is a
                     finding
  --portable         report what matters only on Windows as findings
  -h, --help         show this help

Exit status: 0 when every archive is clean (warnings aside), 1 after any
finding or error, 64 after wrong usage.
)";

// It says that update takes create's options and its refusals, and that a member whose name a PATH
// gives keeps its place while new names go at the end. It also says that concurrent runs take
// turns, which is what LockForRewrite provides through its exclusive lock and its second look at
// the path.
constexpr const char *kUpdateHelp = R"(Usage: kel_pack update [OPTION]... ARCHIVE PATH...

Rewrites ARCHIVE: a member whose stored name a PATH gives gets that file's
bytes in its place, and the files whose names are not in ARCHIVE yet are added
at its end. The PATHs are read and named as create reads and names them, and
every other member keeps its place and its bytes. An ARCHIVE that does not
exist yet is created, as by create.

A PATH that names a file may be followed by --as NAME, its name in ARCHIVE,
so "kel_pack update game.dat my_logo.bmp --as data/logo.bmp" replaces the
member data/logo.bmp in its place.

Options (as for create):
  --as NAME            after a PATH that is a file: store it under NAME
  -C, --directory DIR  read the PATHs relative to DIR; once
  --charset CHARSET    the names in ARCHIVE are in CHARSET, as for create
  --exclude PATTERN    leave out the walked files and directories that match
  -L, --dereference    follow the links to directories that a walk meets
  --portable           refuse a name that Windows would refuse or change, as
                       create does; without it it is stored with a warning
  -v, --verbose        show each name read from a file on standard output as
                       it is written, after "added " or "replaced ", and the
                       summary line
  --progress           show the progress line even when standard error is no
                       terminal
  --no-progress        never show the progress line
  -h, --help           show this help

The new archive replaces ARCHIVE only when it is complete, keeping its
permissions; after any error ARCHIVE is left as it was. A damaged ARCHIVE and
every refusal of create are reported, with nothing written; what create leaves
out with a note, update leaves out too. Runs that rewrite one ARCHIVE at the
same time take turns, so each keeps the others' changes. On a terminal or with
-v, a summary line on standard error gives the members and bytes the new
ARCHIVE holds, and the notes.

Exit status: 0 when the archive was written, 1 after an error, 64 after wrong
usage.
)";

// Unlike list, a PATTERN written as list shows a name (\\, \xHH) matches exactly, even with '*',
// '?' or '['. A PATTERN that selects nothing stops the whole run before anything is written,
// rather than being reported at the end as it is for extract.
constexpr const char *kDeleteHelp = R"(Usage: kel_pack delete [OPTION]... ARCHIVE PATTERN...

Rewrites the existing ARCHIVE without the members the PATTERNs select, as list
selects them ("doc/zstd" a directory with all it holds, "*.bak"). A PATTERN
that is a member's name as list shows it (\\ for a '\', \xHH for a control
byte) selects exactly the members of that name, also when it holds '*', '?'
or '['. Every other member keeps its place and its bytes. A PATTERN that
selects nothing is an error, and nothing is written.

Options:
  --charset CHARSET  the names in ARCHIVE are in CHARSET; PATTERNs are matched
                     against this system's names for them
  -v, --verbose      show "removed NAME" on standard output for each member
                     removed, once the new archive is in place
  --progress         show the progress line even when standard error is no
                     terminal
  --no-progress      never show the progress line
  -h, --help         show this help

The new archive replaces ARCHIVE only when it is complete, keeping its
permissions; after any error ARCHIVE is left as it was. Runs that rewrite one
ARCHIVE at the same time take turns, so each keeps the others' changes.

Exit status: 0 when the archive was written, 1 after an error, 64 after wrong
usage.
)";

// Diff has an exit status of three values, where the other commands have two besides wrong usage,
// because a difference is not trouble. The text says that members are compared by bytes and not by
// offset, that different sizes differ without being read, and that reading stops at the first
// difference. It also says that OLD and NEW must be files and not pipes.
constexpr const char *kDiffHelp = R"(Usage: kel_pack diff [OPTION]... OLD NEW [PATTERN]...

Compares the archives OLD and NEW member by member, by name, and writes one
line for each name whose member differs, in byte order of the names:
  A NAME   only in NEW (added)
  D NAME   only in OLD (deleted)
  M NAME   in both, with other bytes (modified)
Names are shown as list shows them. Members are judged by their bytes, never
by their offsets, so members that moved are the same; of a name stored twice,
the copy extract would leave (the later one) is compared. Members of different
sizes differ unread; the bytes of members of one size are read a block at a
time, and the reading stops at their first difference. With PATTERNs or MASKs,
only the members they select in either archive are compared, as list selects
them.

Options:
  -q, --brief          say only whether the archives differ: "OLD and NEW
                       differ" on standard output, and stop at the first
                       difference
  -m, --mask MASK      compare the members that kel_unpack would select with
                       MASK; repeatable
  --charset CHARSET    the names in both archives are in CHARSET, shown and
                       matched as this system's names
  --exclude PATTERN    leave out the members PATTERN would select; repeatable
  -h, --help           show this help

OLD and NEW are read in place: they must be files, not pipes or standard
input. A damaged archive, one that cannot be read, and a PATTERN or MASK that
selects nothing in either archive are trouble, reported on standard error.

Exit status: 0 when the archives hold the same members, 1 when they differ, 2
after trouble, 64 after wrong usage.
)";

// The folder shows what extract would write into an empty directory: the later copy of a name
// stored twice, and no name extract refuses. It keeps showing the archive as it was when mounted,
// even after update or delete write a new file. Only Linux is supported.
constexpr const char *kMountHelp = R"(Usage: kel_pack mount [OPTION]... ARCHIVE DIR

Shows ARCHIVE as a read-only folder at the existing directory DIR, without
extracting it: the tree that extract would write into an empty directory, each
member a file of its size with ARCHIVE's owner, times and read permissions. A
name stored twice shows the later copy, as extract leaves it. A name that
extract would refuse is left out, with a note on standard error each
("kel_pack: a.dat: ../x: not shown: unsafe name"). Reads go straight to
ARCHIVE, several at once. A damaged ARCHIVE is refused with the damage.

The command returns once the folder is there and serves it in the background
until it is unmounted, with 'kel_pack unmount DIR' or with fusermount3 (see
kel_pack(1)); both are refused while a file in it is open. When ARCHIVE is
replaced meanwhile (update and delete write a new file), the folder goes on
showing the archive as it was when mounted. Linux only; it needs FUSE
(/dev/fuse) and, as a user other than root, fusermount3 (Debian: fuse3).

Options:
  -f, --foreground       serve in the foreground, until unmounted or
                         interrupted (Ctrl-C unmounts)
  -o, --options OPTIONS  FUSE mount options, comma-separated, such as
                         allow_other (others may browse it; as a user other
                         than root, /etc/fuse.conf must allow it); repeatable
  --charset CHARSET      the names in ARCHIVE are in CHARSET (UTF-8, or a code
                         page such as CP932 or CP1252), shown as this
                         system's names; a name not valid in it is left out
  -h, --help             show this help

Exit status: 0 once mounted (with -f: once unmounted again), 1 after an error
(a damaged ARCHIVE, or one FUSE cannot mount, with FUSE's message), 64 after
wrong usage.
)";

// Every refusal is passed on with fusermount3's own message, including the refusal while a file in
// the folder is open.
constexpr const char *kUnmountHelp = R"(Usage: kel_pack unmount DIR

Takes away the folder that kel_pack mount shows at DIR, through fusermount3,
as a user unmounts any FUSE file system; the archive's server then ends.
Refused while a file in the folder is open or a process has its directory
there, with fusermount3's message, and at a DIR where no archive is mounted.

Options:
  -h, --help  show this help

Exit status: 0 once unmounted, 1 otherwise, 64 after wrong usage.
)";

// One row of kTexts; both pointers refer to the string literals above, which live for the whole
// run.
struct Texts {
  // The usage line without "Usage: ", used where the full help would be too much.
  const char *usage;
  // The full text shown for the command's --help, ending in a newline.
  const char *help;
};

// In the order of Command.
constexpr Texts kTexts[] = {
    {kCreateUsage, kCreateHelp}, {kListUsage, kListHelp},     {kExtractUsage, kExtractHelp},
    {kCheckUsage, kCheckHelp},   {kUpdateUsage, kUpdateHelp}, {kDeleteUsage, kDeleteHelp},
    {kDiffUsage, kDiffHelp},     {kMountUsage, kMountHelp},   {kUnmountUsage, kUnmountHelp},
};

} // namespace

// Indexes kTexts by the command's underlying value, so the value must be one of the nine rows. A
// Command added without a row, or a row out of order, returns another command's text.
const char *UsageOf(Command command) {
  return kTexts[static_cast<int>(command)].usage;
}

// The same lookup as UsageOf, so the same row order holds.
const char *HelpOf(Command command) {
  return kTexts[static_cast<int>(command)].help;
}

} // namespace kel::pack
