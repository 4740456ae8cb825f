#pragma once

#include <string>

#include "platform/certificate_chain_engine.h"

namespace platform {

// A key that names one certificate: the SHA-1 of its DER bytes, which names it exactly, or its
// serial number, a weaker stand-in, when no digest can be made. Empty when neither can be had.
std::string CertificateKey(const EncodedCertificate& certificate);

}  // namespace platform
