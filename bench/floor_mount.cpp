// The floor of reading through FUSE on this machine, for bench/mount_bench.py: the least a FUSE
// file system can do to show one file. Its root holds one entry, "file", whose reads are answered
// with FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK from a range of a file on disk (the kernel's splice, as
// kel_pack mount answers them), with no check of anything. Runs in the foreground, multi-threaded,
// until unmounted.
//
//   floor_mount SOURCE OFFSET SIZE MOUNTPOINT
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
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char *name) {
  if (parent != 1 || std::strcmp(name, "file") != 0)
    return void(fuse_reply_err(request, ENOENT));
  fuse_entry_param entry = {};
  entry.ino = 2;
  entry.attr_timeout = entry.entry_timeout = 1e6;
  Attributes(2, entry.attr);
  fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info *) {
  struct stat attributes;
  Attributes(inode, attributes);
  fuse_reply_attr(request, &attributes, 1e6);
}

void Open(fuse_req_t request, fuse_ino_t, fuse_file_info *file) {
  file->keep_cache = 1;
  fuse_reply_open(request, file);
}

void Read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info *) {
  if (offset >= gSize)
    return void(fuse_reply_buf(request, nullptr, 0));
  if (static_cast<off_t>(size) > gSize - offset)
    size = static_cast<size_t>(gSize - offset);
  fuse_bufvec data = FUSE_BUFVEC_INIT(size);
  data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  data.buf[0].fd = gSource;
  data.buf[0].pos = gOffset + offset;
  fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: floor_mount SOURCE OFFSET SIZE MOUNTPOINT\n");
    return 64;
  }
  gSource = open(argv[1], O_RDONLY);
  if (gSource < 0) {
    std::perror(argv[1]);
    return 1;
  }
  gOffset = std::strtoll(argv[2], nullptr, 10);
  gSize = std::strtoll(argv[3], nullptr, 10);
  fuse_lowlevel_ops operations = {};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.read = Read;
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
