/*
 * Seals a secret with libsodium's secretbox and hands back nonce and ciphertext as base64 text. A
 * seal takes the lock, obtains the key (from memory, or by creating or reading the key file) and
 * then encrypts. The cached key is the shared state: it is set only after a full write or a full
 * read, so a failed attempt leaves it empty and the next seal tries again.
 */
#include "sidecar/store/key_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrune::sidecar {

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts a terminating NUL, which the resize below trims: a 24-byte nonce
  // asks for 33 characters and ends as 32.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

Result<std::string> read_key(int descriptor) {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t read_now = ::read(descriptor, key.data() + got, key.size() - got);
    if (read_now < 0 && errno == EINTR) continue;
    // Zero means end of file, so a short file is refused rather than leaving the string's initial
    // zeros in the key.
    if (read_now <= 0) return failure("The key file is shorter than a key.");
    got += static_cast<std::size_t>(read_now);
  }
  return key;
}

}  // namespace

// Takes no lock itself; the caller must hold `mutex_`, as seal() does.
Result<std::string> KeyBox::key() {
  if (key_) return *key_;
  if (sodium_init() < 0) return failure("libsodium could not be initialised.");
  // Made with O_EXCL, so two servers on one data folder cannot both write a key; the one that
  // loses reads the winner's.
  int descriptor = ::open(key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor >= 0) {
    std::string made(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(made.data(), made.size());
    bool written = ::write(descriptor, made.data(), made.size()) == static_cast<ssize_t>(made.size());
    written = ::fsync(descriptor) == 0 && written;
    ::close(descriptor);
    // A partial file left behind would make the next attempt stop at EEXIST and read a broken key.
    if (!written) {
      ::unlink(key_file_.c_str());
      return failure("The key file could not be written.");
    }
    key_ = std::move(made);
    return *key_;
  }
  if (errno != EEXIST) return failure("The key file could not be made: " + std::string(std::strerror(errno)));
  descriptor = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0)
    return failure("The key file could not be opened: " + std::string(std::strerror(errno)));
  // The checks run on the open descriptor, so they concern the very file that is read next.
  struct stat status {};
  // A key others may read protects nothing; one others could have written is not ours.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0) {
    ::close(descriptor);
    return failure("The key file must be a file of this user that only this user can read.");
  }
  auto read = read_key(descriptor);
  ::close(descriptor);
  if (!read) return failure(read.error());
  key_ = std::move(*read);
  return *key_;
}

Result<SealedKey> KeyBox::seal(std::string_view secret) {
  std::lock_guard lock(mutex_);
  auto box_key = key();
  if (!box_key) return failure(box_key.error());
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(nonce, sizeof nonce);
  // The ciphertext carries a 16-byte authentication tag: a 40-byte secret gives 56 bytes, an empty
  // one 16.
  std::vector<unsigned char> sealed(crypto_secretbox_MACBYTES + secret.size());
  crypto_secretbox_easy(sealed.data(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                        nonce, reinterpret_cast<const unsigned char*>(box_key->data()));
  return SealedKey{base64(nonce, sizeof nonce), base64(sealed.data(), sealed.size())};
}

}  // namespace kestrune::sidecar
