// The floor of reading through FUSE on this machine, for bench/mount_bench.py: the least a FUSE
// file system can do to show files. Its root holds COUNT entries (1 by default), "file" or, for
// more than one, "f0" to "fN", each SIZE bytes of a file on disk, one after the other from OFFSET;
// reads are answered with FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK (the kernel's splice, as kel_pack
// mount answers them), the listing with the attributes (as kel_pack mount lists), with no check of
// anything. Runs in the foreground, multi-threaded, until unmounted.
//
//   floor_mount SOURCE OFFSET SIZE MOUNTPOINT [COUNT]
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int gSource = -1;
off_t gOffset = 0;
off_t gSize = 0;
fuse_ino_t gCount = 1; // files; file i is inode i + 2
// As kel_pack mount does: where the kernel can open files itself, it is left to, which costs no
// request to open a file and none to close it.
bool gKernelOpens = false;

// The name of the file of inode `inode`.
void NameOf(fuse_ino_t inode, char (&name)[32]) {
  if (gCount == 1)
    std::snprintf(name, sizeof name, "file");
  else
    std::snprintf(name, sizeof name, "f%llu", static_cast<unsigned long long>(inode - 2));
}

void Attributes(fuse_ino_t inode, struct stat &out) {
  out = {};
  out.st_ino = inode;
  out.st_mode = inode == 1 ? S_IFDIR | 0555 : S_IFREG | 0444;
  out.st_nlink = inode == 1 ? 2 : 1;
  out.st_size = inode == 1 ? 0 : gSize;
}

void Init(void *, fuse_conn_info *connection) {
  if (connection->capable & FUSE_CAP_SPLICE_WRITE)
    connection->want |= FUSE_CAP_SPLICE_WRITE;
  gKernelOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  // Every listing with the attributes, so that reading a listed file costs no look-up (kel_pack
  // mount's directories are small enough that the kernel asks so for all of them).
  connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
}

void Entry(fuse_ino_t inode, fuse_entry_param &entry) {
  entry = {};
  entry.ino = inode;
  entry.attr_timeout = entry.entry_timeout = 1e6;
  Attributes(inode, entry.attr);
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char *name) {
  fuse_ino_t inode = 2;
  if (gCount > 1 && name[0] == 'f')
    inode = std::strtoull(name + 1, nullptr, 10) + 2;
  char expected[32];
  NameOf(inode, expected);
  if (parent != 1 || inode >= gCount + 2 || std::strcmp(name, expected) != 0)
    return void(fuse_reply_err(request, ENOENT));
  fuse_entry_param entry;
  Entry(inode, entry);
  fuse_reply_entry(request, &entry);
}

// Lists the root, with every entry's attributes when `plus`; the offset of entry i is i + 1.
void List(fuse_req_t request, size_t size, off_t offset, bool plus) {
  static thread_local char buffer[1 << 17];
  size = size < sizeof buffer ? size : sizeof buffer;
  size_t used = 0;
  for (auto at = static_cast<fuse_ino_t>(offset); at < gCount; ++at) {
    char name[32];
    NameOf(at + 2, name);
    fuse_entry_param entry;
    Entry(at + 2, entry);
    const auto next = static_cast<off_t>(at + 1);
    const size_t length =
        plus ? fuse_add_direntry_plus(request, buffer + used, size - used, name, &entry, next)
             : fuse_add_direntry(request, buffer + used, size - used, name, &entry.attr, next);
    if (length > size - used)
      break;
    used += length;
  }
  fuse_reply_buf(request, buffer, used);
}

void ReadDirectory(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info *) {
  List(request, size, offset, false);
}

void ReadDirectoryPlus(fuse_req_t request, fuse_ino_t, size_t size, off_t offset,
                       fuse_file_info *) {
  List(request, size, offset, true);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info *) {
  struct stat attributes;
  Attributes(inode, attributes);
  fuse_reply_attr(request, &attributes, 1e6);
}

void Open(fuse_req_t request, fuse_ino_t, fuse_file_info *file) {
  if (gKernelOpens)
    return void(fuse_reply_err(request, ENOSYS));
  file->keep_cache = 1;
  fuse_reply_open(request, file);
}

void Read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info *) {
  if (offset >= gSize)
    return void(fuse_reply_buf(request, nullptr, 0));
  if (static_cast<off_t>(size) > gSize - offset)
    size = static_cast<size_t>(gSize - offset);
  fuse_bufvec data = FUSE_BUFVEC_INIT(size);
  data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  data.buf[0].fd = gSource;
  data.buf[0].pos = gOffset + static_cast<off_t>(inode - 2) * gSize + offset;
  fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: floor_mount SOURCE OFFSET SIZE MOUNTPOINT [COUNT]\n");
    return 64;
  }
  gSource = open(argv[1], O_RDONLY);
  if (gSource < 0) {
    std::perror(argv[1]);
    return 1;
  }
  gOffset = std::strtoll(argv[2], nullptr, 10);
  gSize = std::strtoll(argv[3], nullptr, 10);
  if (argc == 6)
    gCount = std::strtoull(argv[5], nullptr, 10);
  fuse_lowlevel_ops operations = {};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.read = Read;
  operations.readdir = ReadDirectory;
  operations.readdirplus = ReadDirectoryPlus;
  char program[] = "floor_mount", option[] = "-o", value[] = "ro,subtype=floor";
  char *words[] = {program, option, value};
  fuse_args args = FUSE_ARGS_INIT(3, words);
  fuse_session *session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
  if (!session || fuse_session_mount(session, argv[4]) != 0)
    return 1;
  fuse_set_signal_handlers(session);
  fuse_loop_config config = {};
  config.max_idle_threads = 10;
  const int result = fuse_session_loop_mt(session, &config);
  fuse_remove_signal_handlers(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return result < 0 ? 1 : 0;
}
