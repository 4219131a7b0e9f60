// The tree of `kel_pack mount`: what extract would leave in an empty directory, worked out from the
// names instead of by writing files. Extract takes the members in order; each name goes through
// MemberPath, then its directories are made one part at a time (empty and "." parts passed
// over), and the file is put at the last part:
//  - an unsafe name, or one not valid in the character set, is refused before anything is made;
//  - a directory part where a member's file is refuses the member (ENOTDIR), and so does a part
//    longer than the file system takes (ENAMETOOLONG), the directories before it staying;
//  - a name ending in '/' or "." names no file (EISDIR), its directories staying;
//  - a file where a directory is refuses the member (EISDIR);
//  - a file where an earlier member's file is replaces it when both names give the same path
//    (the same name stored twice, or "a\b" after "a/b"), and is refused as "the same file" when
//    they do not ("./a" after "a").
// The names' parts are found by a hash of (directory, part) while the tree is made; the tree
// served then keeps each directory's children sorted instead, and the hash goes.
#include "pack/mount.h"

#include "format/member_path.h"
#include "pack/files.h"
#include "pack/names.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kel::pack {

namespace {

class TreeBuilder {
public:
  TreeBuilder(os::MountTree &tree, std::size_t members, std::size_t nameBytes) : tree_(tree) {
    tree_ = {};
    tree_.nodes.reserve(members + members / 8 + 16);
    tree_.names.reserve(nameBytes + 1);
    tree_.nodes.push_back({});
    tree_.nodes[0].directory = true;
    tree_.names.push_back('\0'); // the root's name
    std::size_t slots = 1024;
    while (slots < 2 * (members + 16))
      slots *= 2;
    slots_.assign(slots, Slot{});
  }

  // Puts the member with the system name `name` in the tree; the cause when it is left out.
  std::optional<std::string> Add(std::string_view name, std::uint64_t size, std::uint64_t offset) {
    const std::optional<std::string> memberPath = MemberPath(name);
    if (!memberPath)
      return "unsafe name";
    const std::string_view path = *memberPath;
    const std::size_t slash = path.rfind('/');
    const std::string_view directories =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A path with no empty or "." part is the path of its node, spelled one way only. Members of
    // one directory mostly follow one another: the directory of the one before is found again
    // without a look-up.
    bool plain = true;
    std::uint32_t at = 0;
    if (haveLast_ && directories == lastDirectories_) {
      at = lastDirectory_;
      plain = lastPlain_;
    } else {
      for (std::size_t start = 0; !directories.empty() && start <= directories.size();) {
        const std::size_t end = std::min(directories.find('/', start), directories.size());
        const std::string_view part = directories.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
          plain = false;
          continue;
        }
        if (part.size() > kLongestPart)
          return TooLong();
        std::uint32_t child = Find(at, part);
        if (child == kNone)
          child = Insert(at, part, true);
        else if (!tree_.nodes[child].directory)
          return "needs a directory where " + Quoted(PathOf(child)) + " is a file";
        at = child;
      }
      // Only a directory stays one: a file never takes its place.
      lastDirectories_.assign(directories);
      lastDirectory_ = at;
      lastPlain_ = plain;
      haveLast_ = true;
    }
    if (last.empty() || last == ".")
      return "names no file";
    if (last.size() > kLongestPart)
      return TooLong();
    const std::uint32_t found = Find(at, last);
    if (found == kNone) {
      const std::uint32_t file = Insert(at, last, false);
      tree_.nodes[file].size = size;
      tree_.nodes[file].start = offset;
      if (!plain)
        spelled_.emplace(file, path);
      return std::nullopt;
    }
    if (tree_.nodes[found].directory)
      return "a directory is there";
    const auto earlier = spelled_.find(found);
    const std::string earlierPath = earlier == spelled_.end() ? PathOf(found) : earlier->second;
    if (earlierPath != path)
      return "the same file as " + Quoted(earlierPath);
    // The same path again: this later copy replaces the earlier one, as extract replaces it.
    tree_.nodes[found].size = size;
    tree_.nodes[found].start = offset;
    return std::nullopt;
  }

  // Gives each directory its children, sorted by name, and counts its subdirectories.
  void Finish() {
    slots_ = {};
    spelled_ = {};
    std::vector<os::MountNode> &nodes = tree_.nodes;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      os::MountNode &parent = nodes[nodes[i].parent];
      ++parent.count;
      if (nodes[i].directory)
        ++parent.subdirectories;
    }
    std::uint64_t next = 0;
    for (os::MountNode &node : nodes)
      if (node.directory) {
        node.start = next;
        next += node.count;
        node.count = 0;
      }
    tree_.children.assign(nodes.size() - 1, 0);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      os::MountNode &parent = nodes[nodes[i].parent];
      tree_.children[static_cast<std::size_t>(parent.start + parent.count++)] =
          static_cast<std::uint32_t>(i);
    }
    for (const os::MountNode &node : nodes)
      if (node.directory && node.count > 1) {
        auto first = tree_.children.begin() + static_cast<std::ptrdiff_t>(node.start);
        std::sort(first, first + node.count,
                  [this](std::uint32_t a, std::uint32_t b) { return NameOf(a) < NameOf(b); });
      }
    tree_.nodes.shrink_to_fit();
  }

private:
  static constexpr std::uint32_t kNone = 0; // the root is no one's child

  static std::string TooLong() {
    return "a part of its path is longer than " + std::to_string(kLongestPart) + " bytes";
  }

  std::string_view NameOf(std::uint32_t index) const {
    const os::MountNode &node = tree_.nodes[index];
    return {tree_.names.data() + node.name, node.nameLength};
  }

  // The node's path from the root, '/' between the parts.
  std::string PathOf(std::uint32_t index) const {
    std::string path(NameOf(index));
    for (std::uint32_t at = tree_.nodes[index].parent; at != 0; at = tree_.nodes[at].parent)
      path = std::string(NameOf(at)) + "/" + path;
    return path;
  }

  static std::uint64_t Hash(std::uint32_t parent, std::string_view part) {
    std::uint64_t hash = 0xcbf29ce484222325 ^ (std::uint64_t{parent} * 0x9e3779b97f4a7c15);
    for (char c : part) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3;
    }
    return hash ^ (hash >> 29);
  }

  // A node of the hash, with the high half of its hash, so that most slots that hold another
  // name are passed over without a look at the node.
  struct Slot {
    std::uint32_t index = kNone;
    std::uint32_t tag = 0;
  };

  std::uint32_t Find(std::uint32_t parent, std::string_view part) const {
    const std::uint64_t hash = Hash(parent, part);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const Slot &entry = slots_[slot];
      if (entry.index == kNone)
        return kNone;
      if (entry.tag == tag && tree_.nodes[entry.index].parent == parent &&
          NameOf(entry.index) == part)
        return entry.index;
    }
  }

  std::uint32_t Insert(std::uint32_t parent, std::string_view part, bool directory) {
    if (tree_.nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1 ||
        tree_.names.size() + part.size() + 1 > std::numeric_limits<std::uint32_t>::max())
      throw PackError("too many names to mount");
    os::MountNode node;
    node.parent = parent;
    node.name = static_cast<std::uint32_t>(tree_.names.size());
    node.nameLength = static_cast<std::uint32_t>(part.size());
    node.directory = directory;
    tree_.names.append(part);
    tree_.names.push_back('\0');
    const auto index = static_cast<std::uint32_t>(tree_.nodes.size());
    tree_.nodes.push_back(node);
    if (2 * (++used_) > slots_.size())
      Grow();
    else
      Place(index);
    return index;
  }

  void Place(std::uint32_t index) {
    const std::uint64_t hash = Hash(tree_.nodes[index].parent, NameOf(index));
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots_[slot].index != kNone)
      slot = (slot + 1) & mask;
    slots_[slot] = {index, static_cast<std::uint32_t>(hash >> 32)};
  }

  void Grow() {
    slots_.assign(2 * slots_.size(), Slot{});
    for (std::uint32_t index = 1; index < tree_.nodes.size(); ++index)
      Place(index);
  }

  os::MountTree &tree_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  // The directories of the member before, the node they lead to, and whether they were plain.
  std::string lastDirectories_;
  std::uint32_t lastDirectory_ = 0;
  bool lastPlain_ = true;
  bool haveLast_ = false;
  // The path of each file whose name had empty or "." parts, as MemberPath gave it.
  std::unordered_map<std::uint32_t, std::string> spelled_;
};

} // namespace

Damage BuildMountTree(ArchiveReader &reader, const os::NameCharset &charset, os::MountTree &tree,
                      std::vector<Diagnostic> &notes) {
  // A first reading counts the members, so that the tree takes its room once.
  ArchiveMember member;
  Damage damage;
  std::size_t members = 0;
  while (NextMember(reader, member, damage))
    ++members;
  if (damage)
    return damage;
  RewindDirectory(reader);
  TreeBuilder builder(tree, members, reader.directoryLength);
  std::string local;
  while (NextMember(reader, member, damage)) {
    const bool named = charset.ToSystem(member.name, local);
    const std::string_view name = named ? std::string_view(local) : member.name;
    std::optional<std::string> cause =
        named ? builder.Add(name, member.size, member.offset)
              : std::optional<std::string>("not a valid name in " + charset.Name());
    if (cause)
      notes.push_back(
          {DiagnosticKind::Note, reader.archive, ShownName(name) + ": not shown: " + *cause});
  }
  if (damage)
    return damage;
  builder.Finish();
  return {};
}

int MountArchive(const MountOptions &options, Diagnostics &diagnostics) {
  if (!os::CanMount()) {
    diagnostics.Error(std::string("mount is ") + os::WhyCannotMount());
    return 1;
  }
  static const os::NameCharset kDefaultCharset;
  const os::NameCharset &charset = options.charset ? *options.charset : kDefaultCharset;
  ArchiveReader reader;
  Damage damage = OpenArchive(options.archive, reader);
  if (!reader.sized)
    throw PackError(options.archive, "is not a file; mount reads the members where they lie");
  if (damage) {
    diagnostics.Report(*damage);
    return 1;
  }
  os::MountTree tree;
  std::vector<Diagnostic> notes;
  if (damage = BuildMountTree(reader, charset, tree, notes); damage) {
    diagnostics.Report(*damage);
    return 1;
  }
  for (const Diagnostic &note : notes)
    diagnostics.Report(note);
  os::MountSettings settings;
  settings.directory = options.directory;
  // Mount tables show the archive by its full path, wherever they are read from.
  settings.source = os::CanonicalPlace(options.archive);
  if (settings.source.empty())
    settings.source = options.archive;
  settings.options = options.fuseOptions;
  settings.foreground = options.foreground;
  const os::Error error = os::Mount(tree, std::move(reader.in), settings, nullptr);
  if (error == os::kMountRefused)
    return 1;
  if (error != 0)
    Fail(options.directory, "cannot mount", error);
  return 0;
}

int UnmountArchive(const std::string &directory, Diagnostics &diagnostics) {
  if (!os::CanMount()) {
    diagnostics.Error(std::string("unmount is ") + os::WhyCannotMount());
    return 1;
  }
  int status = 0;
  const os::Error error = os::Unmount(directory, status);
  if (error == os::kNoMountHere) {
    diagnostics.Error(directory, "no archive is mounted here");
    return 1;
  }
  if (error != 0)
    Fail("fusermount3", "cannot run", error);
  return status == 0 ? 0 : 1;
}

} // namespace kel::pack
