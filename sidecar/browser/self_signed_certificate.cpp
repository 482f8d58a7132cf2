/*
 * Keeps a certificate and its private key in a folder and generates a new pair when the stored one
 * cannot be used. The folder is prepared first, then the stored pair is checked, and a failed
 * check leads to a new key, a certificate signed with that key, and two file writes. The key is
 * written before the certificate and the check demands that they match, so a pair left half
 * replaced is made anew on the next call.
 */
#include "sidecar/browser/self_signed_certificate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "sidecar/store/data_folder.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr long valid_for_seconds = 365L * 24 * 3600;  // browsers refuse longer-lived certificates

// `std::unique_ptr` does not call its deleter on null, so the result of a failed `fopen` can be
// held in a `File` and tested.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A usable pair: both files parse and the certificate has not expired.
bool usable(const CertificateFiles& files) {
  File certificate_file(std::fopen(files.certificate.c_str(), "r"));
  File key_file(std::fopen(files.private_key.c_str(), "r"));
  if (!certificate_file || !key_file) return false;
  Certificate certificate(PEM_read_X509(certificate_file.get(), nullptr, nullptr, nullptr), X509_free);
  Key key(PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!certificate || !key) return false;
  // `X509_cmp_current_time` gives 0 for a time it cannot read, so asking for more than 0 turns
  // that away along with an expired one.
  return X509_cmp_current_time(X509_get0_notAfter(certificate.get())) > 0 &&
         X509_check_private_key(certificate.get(), key.get()) == 1;
}

// The certificate stands as both issuer and subject in the context because it signs itself.
// `X509_add_ext` adds a copy, so the extension is freed here whether or not adding it worked.
bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// Written beside the target, readable by the owner only, then moved over it.
template <typename Write>
Result<void> write_private_file(const fs::path& target, Write&& write) {
  fs::path temporary = target;
  temporary += ".new";
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return failure("Cannot write " + temporary.string() + ": " + std::strerror(errno));
  // On success the stream owns the descriptor and closes it; when `fdopen` fails, the descriptor
  // still has to be closed by hand.
  File file(::fdopen(descriptor, "w"));
  if (!file) {
    ::close(descriptor);
    return failure("Cannot write " + temporary.string());
  }
  bool written = write(file.get());
  // Flushing before the rename lets a late write error, such as a full disk, leave the old target
  // in place. The flush stands first in the expression, so it also runs after a failed write.
  written = std::fflush(file.get()) == 0 && written;
  file.reset();
  std::error_code error;
  if (written) fs::rename(temporary, target, error);
  if (!written || error) {
    fs::remove(temporary, error);
    return failure("Cannot write " + target.string());
  }
  return {};
}

Result<void> make_certificate(const CertificateFiles& files) {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Certificate certificate(X509_new(), X509_free);
  if (!key || !certificate) return failure("Cannot make a key for the browser-access certificate");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failure("No randomness for the certificate's serial");
  // Clearing the top bit, such as turning 0xff into 0x7f, keeps the encoded number within 16
  // bytes; with the bit set, DER would need a zero byte in front.
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  bool made =
      number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
  BN_free(number);

  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The value 2 means X.509 version 3, which extensions need. The start lies an hour back, so a
  // client whose clock runs a little behind still accepts the certificate. Signing comes last
  // because the signature covers the fields set before it; a failed step skips the rest of the
  // chain.
  made = made && X509_set_version(certificate.get(), 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(certificate.get()), valid_for_seconds) != nullptr &&
         X509_set_pubkey(certificate.get(), key.get()) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Kestrune browser access"), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(certificate.get(), name) == 1 &&
         add_extension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
         add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
         add_extension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
         X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!made) return failure("Cannot make the browser-access certificate");

  if (auto written = write_private_file(files.private_key,
                                        [&](FILE* file) {
                                          return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0,
                                                                      nullptr, nullptr) == 1;
                                        });
      !written)
    return written;
  return write_private_file(files.certificate,
                            [&](FILE* file) { return PEM_write_X509(file, certificate.get()) == 1; });
}

}  // namespace

Result<CertificateFiles> ensure_self_signed_certificate(const fs::path& folder) {
  if (auto prepared = prepare_private_folder(folder); !prepared) return failure(prepared.error());
  CertificateFiles files{folder / "certificate.pem", folder / "private-key.pem"};
  if (usable(files)) return files;
  if (auto made = make_certificate(files); !made) return failure(made.error());
  return files;
}

}  // namespace kestrune::sidecar
