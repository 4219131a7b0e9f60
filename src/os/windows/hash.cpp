// SHA-256 through the system's CNG (BCrypt): the algorithm provider is opened once, and each
// digest is a hash object of its own.
#include "os/hash.h"

#include <windows.h>

#include <bcrypt.h>

namespace kel::os {

namespace {

// Algorithm and State turn the opaque pointers held in the fields back into the CNG handle types.
BCRYPT_ALG_HANDLE Algorithm(void *algorithm) {
  return static_cast<BCRYPT_ALG_HANDLE>(algorithm);
}
BCRYPT_HASH_HANDLE State(void *state) {
  return static_cast<BCRYPT_HASH_HANDLE>(state);
}
// Success and informational codes are non-negative; warnings and errors have the sign bit set.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

} // namespace

Sha256::~Sha256() {
  Release();
}

// The hash object is destroyed before the provider that created it is closed.
void Sha256::Release() {
  if (state_)
    BCryptDestroyHash(State(state_));
  state_ = nullptr;
  if (algorithm_)
    BCryptCloseAlgorithmProvider(Algorithm(algorithm_), 0);
  state_ = algorithm_ = library_ = nullptr;
}

// An unfinished digest is discarded; the provider stays open across Begin calls, and a failure
// leaves state_ null.
bool Sha256::Begin() {
  if (state_) {
    BCryptDestroyHash(State(state_));
    state_ = nullptr;
  }
  if (!algorithm_) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return false;
    algorithm_ = algorithm;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(Algorithm(algorithm_), &hash, nullptr, 0, nullptr, 0, 0)))
    return false;
  state_ = hash;
  return true;
}

bool Sha256::Add(const void *data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB - 1 a call.
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  while (size > 0) {
    // Fed in 1 GiB steps: 2.5 GiB goes as 1 GiB, 1 GiB, then 0.5 GiB.
    const ULONG step = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!Succeeded(BCryptHashData(State(state_), const_cast<PUCHAR>(bytes), step, 0)))
      return false;
    bytes += step;
    size -= step;
  }
  return true;
}

bool Sha256::End(Sha256Digest &digest) {
  return Succeeded(
      BCryptFinishHash(State(state_), digest.data(), static_cast<ULONG>(digest.size()), 0));
}

} // namespace kel::os
