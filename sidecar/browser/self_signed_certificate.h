// The certificate browser access is served with: self-signed, for localhost and 127.0.0.1, made
// on first use and kept, readable by its owner only, in a folder of the data folder.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace kestrune::sidecar {

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path private_key;  // PEM
};

// The files in `folder`, made anew when missing, unreadable or expired.
Result<CertificateFiles> ensure_self_signed_certificate(const std::filesystem::path& folder);

}  // namespace kestrune::sidecar
