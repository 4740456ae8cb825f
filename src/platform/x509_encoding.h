#pragma once

#include <openssl/x509.h>

#include "platform/certificate_chain_engine.h"

namespace platform {

// The certificate's DER bytes; empty when it cannot be encoded. For this folder's OpenSSL code
// only.
EncodedCertificate Encode(X509* certificate);

}  // namespace platform
