// SPDX-License-Identifier: Apache-2.0
#include "host/file_digest.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Closes the file on every way out of FileSha256; a failed open leaves a negative number, which is
// not closed.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool FileSha256(const std::string& path, std::string* digest, std::string* error) {
  // Without blocking on a FIFO; only a regular file is read.
  const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat status {};
  // A failed open skips fstat, so errno is still open's. The kind is judged on the open
  // descriptor, so the file checked is the file read even if the path is replaced meanwhile.
  if (file.fd < 0 || fstat(file.fd, &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    *error = "no SHA-256 digest available";
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(file.fd, buffer, sizeof buffer);
    // A signal arrived before any data was read; nothing is lost by reading again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got)) != 1) {
      *error = "the digest failed";
      return false;
    }
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), value, &size) != 1) {
    *error = "the digest failed";
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  // The caller's string is untouched until the whole file has been hashed. Each byte becomes two
  // digits, high half first: 0xA7 gives "a7", and 32 bytes give 64 digits.
  digest->clear();
  for (unsigned int i = 0; i < size; ++i) {
    digest->push_back(kHex[value[i] >> 4]);
    digest->push_back(kHex[value[i] & 0x0F]);
  }
  return true;
}
