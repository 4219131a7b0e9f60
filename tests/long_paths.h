// Paths of about 300 characters, beyond the 260 that Windows takes in a path's plain form: the
// members, archives and directories of the tests of long paths, for kel_pack and kel_unpack.
#pragma once

#include <cstddef>
#include <string>

namespace kel::test {

// `parts` directories of `length` copies of `letter`, each followed by `separator`.
inline std::string RepeatedDirectories(char letter, int parts, std::size_t length,
                                       char separator = '/') {
  std::string path;
  for (int i = 0; i < parts; ++i) {
    path.append(length, letter);
    path += separator;
  }
  return path;
}

// A member deep in directories: "tree/", seven directories of 39 characters, a file (293 in all).
inline std::string DeepMemberPath() {
  std::string path = "tree/";
  path += RepeatedDirectories('d', 7, 39);
  path += "deep.bin";
  return path;
}

// A member beneath one directory of 250 characters, near the 255 that one part of a path may
// have (296 in all).
inline std::string WideMemberPath() {
  std::string path = "tree/";
  path += RepeatedDirectories('w', 1, 250);
  path += "wide-member-name.bin";
  return path;
}

// A member of 240 characters: short enough for a path's plain form on Windows until the system
// puts the current directory before it.
inline std::string NearLimitMemberPath() {
  std::string path = "tree/";
  path += RepeatedDirectories('m', 5, 45);
  path += "m.bin";
  return path;
}

// A directory of 279 characters, for an archive or a -C directory.
inline std::string LongDirectory() {
  std::string path = RepeatedDirectories('l', 7, 39);
  path.pop_back();
  return path;
}

} // namespace kel::test
