// SHA-256 digests from the system's maintained implementation, never one of our own: OpenSSL's
// libcrypto on POSIX, the system's CNG (BCrypt) on Windows. Plain calls that raise nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kel::os {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// One digest at a time: Begin, Add the bytes in order, End; then Begin again for the next.
class Sha256 {
public:
  Sha256() = default;
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;
  ~Sha256();

  // Each is false when the library failed (out of memory, or no SHA-256 to be had), and the
  // digest is then lost.
  bool Begin();
  bool Add(const void *data, std::size_t size);
  bool End(Sha256Digest &digest);

private:
  void Release();
  // POSIX: the library context, the algorithm fetched from it and the digest's context.
  // Windows: the algorithm provider and the hash object. Each system uses its own.
  void *library_ = nullptr;
  void *algorithm_ = nullptr;
  void *state_ = nullptr;
};

} // namespace kel::os
