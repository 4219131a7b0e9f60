// Comparing two archives. Each directory is read once first, to find damage before a line is
// written and to learn whether its names are in order (an archive that create wrote is). Then
// the names are merged in order: straight from the directories where both are in order, so that
// memory does not grow with them at all; from a table of the names, sorted, where one is not (its
// names in one string and 24 bytes an entry beside them, no member data). Member data is read
// only for names in both whose sizes agree, through a window per archive that serves members
// lying one after the other with one read a window.
#include "pack/diff.h"

#include "format/printable.h"
#include "pack/archive_reader.h"
#include "pack/diagnostics.h"
#include "pack/names.h"
#include "pack/selection.h"

#include <algorithm>
#include <cstring>

namespace kel::pack {

namespace {

// The most data read from each archive at once, and the window each one is read through.
constexpr std::size_t kCompareStep = std::size_t{1} << 20;

// A member as the comparison takes it; `name` lives until the next Entries::Next.
struct Entry {
  std::string_view name;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The selected members of one archive in byte order of their names, each name once: of a name
// stored twice, the later copy, which extract leaves.
class Entries {
public:
  Entries(ArchiveReader &reader, const os::NameCharset &charset, Selection &selection)
      : reader_(reader), charset_(charset), selection_(selection) {}

  // The first reading of the directory: its damage raised, its selected names counted and found
  // in order or not. Then the entries are ready to be taken from the first.
  void Read() {
    std::string previous;
    bool first = true;
    while (Fetch()) {
      ++count_;
      nameBytes_ += fetched_.size();
      if (!first && fetched_ < previous)
        sorted_ = false;
      previous = fetched_;
      first = false;
    }
    RewindDirectory(reader_);
    if (!sorted_)
      Sort();
  }

  // The next entry; false after the last.
  bool Next(Entry &entry) {
    if (!sorted_) {
      if (at_ == table_.size())
        return false;
      const Row &row = table_[at_++];
      entry = {std::string_view(names_).substr(row.nameAt, row.nameLength), row.size, row.offset};
      return true;
    }
    if (!pending_ && !(pending_ = Fetch()))
      return false;
    // Every later copy of the name follows it directly.
    do {
      current_.swap(fetched_);
      entry = {current_, fetchedSize_, fetchedOffset_};
      pending_ = Fetch();
    } while (pending_ && fetched_ == current_);
    entry.name = current_;
    return true;
  }

private:
  struct Row {
    std::size_t nameAt;
    std::uint64_t offset;
    std::uint32_t nameLength;
    std::uint32_t size; // a member holds less than 2 GiB
  };

  // The next selected member of the directory into fetched_; false at its end. Raises the
  // reader's damage.
  bool Fetch() {
    ArchiveMember member;
    Damage damage;
    while (NextMember(reader_, member, damage)) {
      const std::string_view name = SystemName(charset_, member.name, local_);
      if (!selection_.Selects(name))
        continue;
      fetched_.assign(name);
      fetchedSize_ = member.size;
      fetchedOffset_ = member.offset;
      return true;
    }
    if (damage)
      throw PackError(std::move(*damage));
    return false;
  }

  // The table of an archive whose names are not in order: read again, sorted by name (the
  // copies of a name in archive order), and the last copy of each name kept.
  void Sort() {
    names_.reserve(nameBytes_);
    table_.reserve(count_);
    while (Fetch()) {
      table_.push_back({names_.size(), fetchedOffset_, static_cast<std::uint32_t>(fetched_.size()),
                        static_cast<std::uint32_t>(fetchedSize_)});
      names_.append(fetched_);
    }
    const auto name = [this](const Row &row) {
      return std::string_view(names_).substr(row.nameAt, row.nameLength);
    };
    std::stable_sort(table_.begin(), table_.end(),
                     [&name](const Row &a, const Row &b) { return name(a) < name(b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table_.size(); ++i)
      if (i + 1 == table_.size() || name(table_[i]) != name(table_[i + 1]))
        table_[kept++] = table_[i];
    table_.resize(kept);
  }

  ArchiveReader &reader_;
  const os::NameCharset &charset_;
  Selection &selection_;
  std::string local_;
  std::size_t count_ = 0;
  std::size_t nameBytes_ = 0;
  bool sorted_ = true;
  // Sorted: the entry fetched ahead, and the name of the one given.
  bool pending_ = false;
  std::string fetched_;
  std::uint64_t fetchedSize_ = 0;
  std::uint64_t fetchedOffset_ = 0;
  std::string current_;
  // Not sorted: the table and the next row to give.
  std::string names_;
  std::vector<Row> table_;
  std::size_t at_ = 0;
};

// One archive's side of the comparison: its reader, directory and data window.
struct Side {
  ArchiveReader reader;
  DataWindow window{kCompareStep};
  std::uint64_t next = 0; // where the data last compared ended

  // The `count` bytes at `offset`. Members taken in the order they lie, or near it, fill the
  // window ahead; one far from the last (a reordered archive) costs a read of its own bytes only.
  const std::uint8_t *Bytes(std::uint64_t offset, std::size_t count) {
    const bool ahead = offset >= next && offset - next < kCompareStep;
    const std::uint8_t *bytes = window.Bytes(reader, offset, count, ahead);
    next = offset + count;
    return bytes;
  }
};

// Whether the data of two members of one size are the same bytes: read a block at a time, up to
// their first difference.
bool SameBytes(Side &a, const Entry &x, Side &b, const Entry &y) {
  if (a.reader.id == b.reader.id && x.offset == y.offset)
    return true; // one file, one place
  std::uint64_t left = x.size;
  std::uint64_t at = 0;
  while (left > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCompareStep));
    const std::uint8_t *first = a.Bytes(x.offset + at, step);
    const std::uint8_t *second = b.Bytes(y.offset + at, step);
    if (std::memcmp(first, second, step) != 0)
      return false;
    left -= step;
    at += step;
  }
  return true;
}

void Open(const std::string &archive, Side &side) {
  if (archive == "-")
    throw PackError(archive, "diff reads both archives in place; standard input cannot be one");
  if (Damage damage = OpenArchive(archive, side.reader))
    throw PackError(std::move(*damage));
  if (!side.reader.sized)
    throw PackError(archive, "diff reads both archives in place; a pipe cannot be one");
}

} // namespace

DiffResult DiffArchives(const std::string &oldArchive, const std::string &newArchive,
                        const DiffOptions &options, std::FILE *out, Diagnostics &diagnostics) {
  static const os::NameCharset kDefaultCharset;
  const os::NameCharset &charset = options.charset ? *options.charset : kDefaultCharset;
  Selection selection(options.patterns, options.masks, options.excludes);
  Side old, now;
  Open(oldArchive, old);
  Open(newArchive, now);
  Entries was(old.reader, charset, selection), is(now.reader, charset, selection);
  was.Read();
  is.Read();
  if (const std::vector<std::string> unmatched = selection.Unmatched(); !unmatched.empty()) {
    for (const std::string &given : unmatched)
      diagnostics.Error("no member of " + Shown(oldArchive, Showing::Escaped) + " or " +
                        Shown(newArchive, Showing::Escaped) + " matches " +
                        Shown(given, Showing::Escaped));
    return DiffResult::Trouble;
  }

  bool differ = false;
  std::string line;
  Entry x, y;
  bool haveOld = was.Next(x), haveNew = is.Next(y);
  while (haveOld || haveNew) {
    char change = 0;
    std::string_view name;
    const int order = !haveOld ? 1 : !haveNew ? -1 : x.name.compare(y.name);
    if (order < 0) {
      change = 'D';
      name = x.name;
    } else if (order > 0) {
      change = 'A';
      name = y.name;
    } else if (x.size != y.size || !SameBytes(old, x, now, y)) {
      change = 'M';
      name = y.name;
    }
    if (change) {
      differ = true;
      if (options.brief) {
        line = Shown(oldArchive, Showing::Escaped) + " and " + Shown(newArchive, Showing::Escaped) +
               " differ\n";
        WriteText(out, line);
        break;
      }
      line = change;
      line += ' ';
      line += ShownName(name);
      line += '\n';
      if (WriteText(out, line) != line.size())
        break; // the caller tells of the failed output
    }
    if (order <= 0)
      haveOld = was.Next(x);
    if (order >= 0)
      haveNew = is.Next(y);
  }
  return differ ? DiffResult::Different : DiffResult::Same;
}

} // namespace kel::pack
