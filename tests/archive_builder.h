// Builds VXBG archives byte by byte, so that a test shows its archive, and its fault, in a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::test {

// The four little-endian bytes of a 32-bit value.
inline std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// One directory entry: the name, its NUL, the size.
inline std::string Entry(const std::string &name, std::int32_t size) {
  return name + std::string(1, '\0') + Le32(static_cast<std::uint32_t>(size));
}

// The header for a directory of `directory` bytes, the directory, then `data`.
inline std::string Archive(const std::string &directory, const std::string &data = "") {
  return "VXBG" + Le32(static_cast<std::uint32_t>(directory.size())) + directory + data;
}

struct Member {
  std::string name;
  std::string data;
};

// A sound archive of the members, in order.
inline std::string Archive(const std::vector<Member> &members) {
  std::string directory, data;
  for (const Member &m : members) {
    directory += Entry(m.name, static_cast<std::int32_t>(m.data.size()));
    data += m.data;
  }
  return Archive(directory, data);
}

} // namespace kel::test
