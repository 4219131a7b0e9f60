// The digests os::Sha256 must give, from FIPS 180-2's examples, and the whole digest of a run of
// Add calls in hex. Shared by the POSIX tests (OpenSSL) and the Windows ones (BCrypt) run under
// Wine.
#pragma once

#include "os/hash.h"

#include <cstddef>
#include <string>

namespace kel::test {

struct Sha256Case {
  std::string data;
  const char *digest;
};

inline const Sha256Case kSha256Cases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// The digest of `data` in lower-case hex, its bytes given in two Add calls as a member's data
// arrives; "failed" when the library reported a failure.
inline std::string Sha256Hex(os::Sha256 &hash, const std::string &data) {
  const std::size_t first = data.size() / 3;
  os::Sha256Digest digest{};
  if (!hash.Begin() || !hash.Add(data.data(), first) ||
      !hash.Add(data.data() + first, data.size() - first) || !hash.End(digest))
    return "failed";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 0xF];
  }
  return hex;
}

} // namespace kel::test
