// The file system of kel_pack mount on Linux: libfuse 3's low-level interface, whose inode numbers
// are the tree's node indexes plus one (the root is FUSE's inode 1). Nothing changes while it is
// served, so every request is answered from the tree as it is, on any number of threads at once,
// with no lock; the kernel may keep names, attributes, directory listings and file pages as long
// as it likes. File data goes from the source file to the kernel by splice where the kernel takes
// it, else through libfuse's own buffer, never through one of ours.
#include "os/mount.h"

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::os {

namespace {

// What the kernel may keep of names and attributes: they never change while the tree is served.
constexpr double kForever = 365.0 * 24 * 3600;

struct Served {
  const MountTree *tree = nullptr;
  // The kernel opens files and directories itself, keeping their pages and listings, once open
  // and opendir answer ENOSYS: a file costs no request to open and none to close.
  std::atomic<bool> kernelOpens{false};
  std::atomic<bool> kernelOpensDirectories{false};
  int fd = -1;
  struct stat source = {}; // owner and times of every node
  mode_t fileMode = 0;     // the source's read permissions
  mode_t directoryMode = 0;
};

Served &Of(fuse_req_t request) {
  return *static_cast<Served *>(fuse_req_userdata(request));
}

// The node of inode `inode`, or null for a number the tree never gave.
const MountNode *NodeOf(const Served &served, fuse_ino_t inode) {
  const std::vector<MountNode> &nodes = served.tree->nodes;
  return inode >= 1 && inode <= nodes.size() ? &nodes[static_cast<std::size_t>(inode - 1)]
                                             : nullptr;
}

// A node's name, followed in the tree's names by a NUL.
const char *NameOf(const Served &served, const MountNode &node) {
  return served.tree->names.data() + node.name;
}

void Attributes(const Served &served, fuse_ino_t inode, const MountNode &node, struct stat &out) {
  out = {};
  out.st_ino = inode;
  out.st_mode = node.directory ? S_IFDIR | served.directoryMode : S_IFREG | served.fileMode;
  out.st_nlink = node.directory ? 2 + node.subdirectories : 1;
  out.st_uid = served.source.st_uid;
  out.st_gid = served.source.st_gid;
  out.st_size = node.directory ? 0 : static_cast<off_t>(node.size);
  out.st_blksize = 4096;
  out.st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
  out.st_atim = served.source.st_atim;
  out.st_mtim = served.source.st_mtim;
  out.st_ctim = served.source.st_ctim;
}

void Entry(const Served &served, std::uint32_t index, fuse_entry_param &entry) {
  entry = {};
  entry.ino = index + 1;
  entry.attr_timeout = kForever;
  entry.entry_timeout = kForever;
  Attributes(served, entry.ino, served.tree->nodes[index], entry.attr);
}

// The child of `directory` named `name`, as an index into the nodes, or nothing.
bool FindChild(const Served &served, const MountNode &directory, std::string_view name,
               std::uint32_t &found) {
  const MountTree &tree = *served.tree;
  const std::uint32_t *first = tree.children.data() + directory.start;
  const std::uint32_t *last = first + directory.count;
  const std::uint32_t *at = std::lower_bound(first, last, name, [&](std::uint32_t child, auto key) {
    const MountNode &node = tree.nodes[child];
    return std::string_view(tree.names.data() + node.name, node.nameLength) < key;
  });
  if (at == last)
    return false;
  const MountNode &node = tree.nodes[*at];
  if (std::string_view(tree.names.data() + node.name, node.nameLength) != name)
    return false;
  found = *at;
  return true;
}

void Init(void *data, fuse_conn_info *connection) {
  Served &served = *static_cast<Served *>(data);
  if (connection->capable & FUSE_CAP_SPLICE_WRITE)
    connection->want |= FUSE_CAP_SPLICE_WRITE;
  served.kernelOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  served.kernelOpensDirectories = (connection->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) != 0;
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char *name) {
  const Served &served = Of(request);
  const MountNode *directory = NodeOf(served, parent);
  if (!directory)
    return void(fuse_reply_err(request, ENOENT));
  if (!directory->directory)
    return void(fuse_reply_err(request, ENOTDIR));
  fuse_entry_param entry = {};
  std::uint32_t child = 0;
  if (!FindChild(served, *directory, name, child)) {
    // A name that is not there never will be: the kernel may remember that too.
    entry.entry_timeout = kForever;
    return void(fuse_reply_entry(request, &entry));
  }
  Entry(served, child, entry);
  fuse_reply_entry(request, &entry);
}

// The tree keeps no count of the kernel's references: nodes live as long as the mount.
void Forget(fuse_req_t request, fuse_ino_t, std::uint64_t) {
  fuse_reply_none(request);
}

void ForgetMany(fuse_req_t request, std::size_t, fuse_forget_data *) {
  fuse_reply_none(request);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info *) {
  const Served &served = Of(request);
  const MountNode *node = NodeOf(served, inode);
  if (!node)
    return void(fuse_reply_err(request, ENOENT));
  struct stat attributes;
  Attributes(served, inode, *node, attributes);
  fuse_reply_attr(request, &attributes, kForever);
}

void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info *file) {
  const Served &served = Of(request);
  const MountNode *node = NodeOf(served, inode);
  if (!node)
    return void(fuse_reply_err(request, ENOENT));
  if (node->directory)
    return void(fuse_reply_err(request, EISDIR));
  if ((file->flags & O_ACCMODE) != O_RDONLY)
    return void(fuse_reply_err(request, EROFS));
  // From now on the kernel opens files itself (the mount is read-only, so it refuses writing),
  // keeping their pages.
  if (served.kernelOpens)
    return void(fuse_reply_err(request, ENOSYS));
  // The bytes never change while the file system is served: the kernel's pages stay valid.
  file->keep_cache = 1;
  fuse_reply_open(request, file);
}

void Read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info *) {
  const Served &served = Of(request);
  const MountNode *node = NodeOf(served, inode);
  if (!node || node->directory)
    return void(fuse_reply_err(request, EBADF));
  const auto at = static_cast<std::uint64_t>(offset);
  if (offset < 0 || at >= node->size)
    return void(fuse_reply_buf(request, nullptr, 0));
  const std::uint64_t count = std::min<std::uint64_t>(size, node->size - at);
  const std::uint64_t position = node->start + at;
  // The source cut short (truncated in place since it was opened): what is not there is an
  // error, not the end of the file, and no byte of another member stands in for it.
  struct stat now;
  if (fstat(served.fd, &now) != 0)
    return void(fuse_reply_err(request, EIO));
  if (static_cast<std::uint64_t>(now.st_size) < position + count)
    return void(fuse_reply_err(request, EIO));
  fuse_bufvec data = {};
  data.count = 1;
  data.buf[0].size = static_cast<std::size_t>(count);
  data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  data.buf[0].fd = served.fd;
  data.buf[0].pos = static_cast<off_t>(position);
  fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
}

void OpenDirectory(fuse_req_t request, fuse_ino_t inode, fuse_file_info *file) {
  const Served &served = Of(request);
  const MountNode *node = NodeOf(served, inode);
  if (!node)
    return void(fuse_reply_err(request, ENOENT));
  if (!node->directory)
    return void(fuse_reply_err(request, ENOTDIR));
  if (served.kernelOpensDirectories)
    return void(fuse_reply_err(request, ENOSYS));
  // The listing never changes: the kernel may keep it.
  file->cache_readdir = 1;
  file->keep_cache = 1;
  fuse_reply_open(request, file);
}

// A directory's entries from `offset` on, as many as `size` bytes take: "." and ".." at offsets 0
// and 1, then the children; each entry gives the offset of the one after it. With `plus`, each
// also carries its attributes, which spares the kernel a lookup of each.
void ReadDirectory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                   bool plus) {
  const Served &served = Of(request);
  const MountNode *node = NodeOf(served, inode);
  if (!node)
    return void(fuse_reply_err(request, ENOENT));
  if (!node->directory)
    return void(fuse_reply_err(request, ENOTDIR));
  thread_local std::vector<char> buffer;
  buffer.resize(size);
  std::size_t used = 0;
  const std::uint64_t end = 2 + std::uint64_t{node->count};
  for (auto at = static_cast<std::uint64_t>(std::max<off_t>(offset, 0)); at < end; ++at) {
    std::uint32_t index = 0;
    const char *name = nullptr;
    if (at == 0) {
      index = static_cast<std::uint32_t>(inode - 1);
      name = ".";
    } else if (at == 1) {
      index = node->parent;
      name = "..";
    } else {
      index = served.tree->children[static_cast<std::size_t>(node->start + (at - 2))];
      name = NameOf(served, served.tree->nodes[index]);
    }
    const auto next = static_cast<off_t>(at + 1);
    std::size_t length = 0;
    if (plus) {
      fuse_entry_param entry;
      Entry(served, index, entry);
      if (at < 2)
        entry.ino = 0; // the kernel takes no reference to "." and ".."
      entry.attr.st_ino = index + 1;
      length =
          fuse_add_direntry_plus(request, buffer.data() + used, size - used, name, &entry, next);
    } else {
      struct stat attributes = {};
      attributes.st_ino = index + 1;
      attributes.st_mode = served.tree->nodes[index].directory ? S_IFDIR : S_IFREG;
      length =
          fuse_add_direntry(request, buffer.data() + used, size - used, name, &attributes, next);
    }
    if (length > size - used)
      break;
    used += length;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void ReadDirectoryNames(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                        fuse_file_info *) {
  ReadDirectory(request, inode, size, offset, false);
}

void ReadDirectoryPlus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                       fuse_file_info *) {
  ReadDirectory(request, inode, size, offset, true);
}

void FileSystemStatus(fuse_req_t request, fuse_ino_t) {
  const Served &served = Of(request);
  struct statvfs status = {};
  status.f_bsize = 4096;
  status.f_frsize = 4096;
  std::uint64_t bytes = 0;
  for (const MountNode &node : served.tree->nodes)
    bytes += node.directory ? 0 : node.size;
  status.f_blocks = static_cast<fsblkcnt_t>((bytes + 4095) / 4096);
  status.f_files = static_cast<fsfilcnt_t>(served.tree->nodes.size());
  status.f_namemax = 255;
  fuse_reply_statfs(request, &status);
}

const fuse_lowlevel_ops kOperations = [] {
  fuse_lowlevel_ops operations = {};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.forget = Forget;
  operations.forget_multi = ForgetMany;
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.read = Read;
  operations.opendir = OpenDirectory;
  operations.readdir = ReadDirectoryNames;
  operations.readdirplus = ReadDirectoryPlus;
  operations.statfs = FileSystemStatus;
  return operations;
}();

// An -o value with FUSE's escapes: a ',' or '\' of it taken as itself.
std::string Escaped(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == ',' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Ends the session: unmounts what is still mounted and closes the device.
struct Session {
  fuse_session *session = nullptr;
  bool mounted = false;
  ~Session() {
    if (mounted)
      fuse_session_unmount(session);
    if (session)
      fuse_session_destroy(session);
  }
};

// Creates the session and mounts it; false when FUSE refused (and said why on standard error).
bool MountSession(Served &served, const MountSettings &settings, Session &session) {
  std::string ours = "ro,default_permissions,subtype=kel_pack,fsname=" + Escaped(settings.source);
  std::vector<std::string> words = {"kel_pack", "-o", ours};
  if (!settings.options.empty()) {
    words.push_back("-o");
    words.push_back(settings.options);
  }
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session.session = fuse_session_new(&args, &kOperations, sizeof kOperations, &served);
  fuse_opt_free_args(&args);
  if (!session.session)
    return false;
  if (fuse_session_mount(session.session, settings.directory.c_str()) != 0)
    return false;
  session.mounted = true;
  return true;
}

// Serves the mounted session until it is unmounted or a signal ends it, then unmounts.
void Serve(Session &session) {
  const bool handled = fuse_set_signal_handlers(session.session) == 0;
  fuse_loop_config config = {};
  config.clone_fd = 0;
  config.max_idle_threads = 10;
  fuse_session_loop_mt(session.session, &config);
  if (handled)
    fuse_remove_signal_handlers(session.session);
}

// The child that serves in the background: detaches from the terminal's session, and once the
// file system is mounted tells the parent, through `report`, then gives up its standard streams.
[[noreturn]] void ServeInBackground(Served &served, const MountSettings &settings, int report) {
  setsid();
  int status = 1;
  {
    Session session;
    if (MountSession(served, settings, session)) {
      const char ok = 1;
      ssize_t written;
      do
        written = write(report, &ok, 1);
      while (written < 0 && errno == EINTR);
      close(report);
      if (chdir("/") != 0) {
        // Stays where it is; nothing depends on it.
      }
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
          close(null);
      }
      Serve(session);
      status = 0;
    }
  }
  std::exit(status);
}

} // namespace

bool CanMount() {
  return true;
}

const char *WhyCannotMount() {
  return "";
}

Error Mount(const MountTree &tree, File source, const MountSettings &settings,
            const std::function<void()> &ready) {
  Served served;
  served.tree = &tree;
  served.fd = static_cast<int>(source.Get());
  if (fstat(served.fd, &served.source) != 0)
    return errno;
  served.fileMode = served.source.st_mode & 0444;
  served.directoryMode = served.fileMode | (served.fileMode >> 2);
  if (!settings.foreground) {
    // The child mounts, so that this process holds nothing of the file system, and reports
    // whether it could; FUSE's own messages reach the same standard error meanwhile.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
      return errno;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      const Error error = errno;
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      return error;
    }
    if (child == 0) {
      close(pipeEnds[0]);
      ServeInBackground(served, settings, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    char ok = 0;
    ssize_t got;
    do
      got = read(pipeEnds[0], &ok, 1);
    while (got < 0 && errno == EINTR);
    close(pipeEnds[0]);
    if (got == 1) {
      if (ready)
        ready();
      return 0;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return kMountRefused;
  }
  Session session;
  if (!MountSession(served, settings, session))
    return kMountRefused;
  if (ready)
    ready();
  Serve(session);
  return 0;
}

namespace {

// Whether a file system of Mount is mounted at `directory`: a mount of type fuse.kel_pack whose
// mount point is the directory's own place.
bool IsMountedHere(const std::string &directory) {
  // The directory's place from its parent's, without looking at the directory itself: a mount
  // whose server has died answers nothing, yet is still there to unmount.
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char *place = realpath(parent.c_str(), nullptr);
  if (!place)
    return false;
  std::string wanted = place;
  std::free(place);
  if (name != "." && name != "..")
    wanted += (wanted == "/" ? "" : "/") + name;
  else if (char *resolved = realpath(path.c_str(), nullptr)) {
    wanted = resolved;
    std::free(resolved);
  }
  std::FILE *table = std::fopen("/proc/self/mountinfo", "re");
  if (!table)
    return false;
  bool found = false;
  char *line = nullptr;
  std::size_t capacity = 0;
  while (!found && getline(&line, &capacity, table) > 0) {
    // "36 35 0:42 / /mnt/x rw,nosuid - fuse.kel_pack /a.dat ro,...": the mount point is the fifth
    // field, with blanks and the like as octal escapes; the type follows the " - ".
    std::string_view text = line;
    std::size_t field = 0;
    std::size_t start = 0;
    for (int i = 0; i < 4 && start != std::string_view::npos; ++i)
      start = text.find(' ', start) + 1;
    if (start == 0)
      continue;
    field = text.find(' ', start);
    std::string point;
    for (std::size_t i = start; i < field; ++i) {
      if (text[i] == '\\' && i + 3 < field) {
        point += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                   (text[i + 3] - '0'));
        i += 3;
      } else {
        point += text[i];
      }
    }
    const std::size_t separator = text.find(" - ", field);
    found = point == wanted && separator != std::string_view::npos &&
            text.substr(separator + 3).starts_with("fuse.kel_pack ");
  }
  std::free(line);
  std::fclose(table);
  return found;
}

} // namespace

Error Unmount(const std::string &directory, int &status) {
  if (!IsMountedHere(directory))
    return kNoMountHere;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0)
    return errno;
  if (child == 0) {
    const char *argv[] = {"fusermount3", "-u", "--", directory.c_str(), nullptr};
    execvp(argv[0], const_cast<char **>(argv));
    _exit(127);
  }
  int result = 0;
  while (waitpid(child, &result, 0) < 0) {
    if (errno != EINTR)
      return errno;
  }
  if (WIFEXITED(result) && WEXITSTATUS(result) == 127)
    return ENOENT; // no fusermount3
  status = WIFEXITED(result) ? WEXITSTATUS(result) : 1;
  return 0;
}

} // namespace kel::os
