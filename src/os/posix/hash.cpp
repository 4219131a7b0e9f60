// SHA-256 through OpenSSL's EVP interface, in a library context of kel_pack's own: it reads no
// configuration file and loads no provider module, so a statically linked program asks nothing
// of the system's OpenSSL, and the default provider brings the implementation that suits the
// processor (the SHA extensions, AVX2).
#include "os/hash.h"

#include <openssl/evp.h>

namespace kel::os {

namespace {

OSSL_LIB_CTX *Library(void *library) {
  return static_cast<OSSL_LIB_CTX *>(library);
}
EVP_MD *Algorithm(void *algorithm) {
  return static_cast<EVP_MD *>(algorithm);
}
EVP_MD_CTX *State(void *state) {
  return static_cast<EVP_MD_CTX *>(state);
}

} // namespace

Sha256::~Sha256() {
  Release();
}

void Sha256::Release() {
  EVP_MD_CTX_free(State(state_));
  EVP_MD_free(Algorithm(algorithm_));
  OSSL_LIB_CTX_free(Library(library_));
  state_ = algorithm_ = library_ = nullptr;
}

bool Sha256::Begin() {
  if (!state_) {
    library_ = OSSL_LIB_CTX_new();
    if (library_)
      algorithm_ = EVP_MD_fetch(Library(library_), "SHA2-256", nullptr);
    if (algorithm_)
      state_ = EVP_MD_CTX_new();
    if (!state_) {
      Release();
      return false;
    }
  }
  return EVP_DigestInit_ex(State(state_), Algorithm(algorithm_), nullptr) == 1;
}

bool Sha256::Add(const void *data, std::size_t size) {
  return EVP_DigestUpdate(State(state_), data, size) == 1;
}

bool Sha256::End(Sha256Digest &digest) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(State(state_), digest.data(), &length) == 1 && length == digest.size();
}

} // namespace kel::os
