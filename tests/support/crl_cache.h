#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/certificate_chain_engine.h"
#include "support/sandbox.h"

// The DER bytes of a PEM certificate file; fails the test when it cannot be read.
platform::EncodedCertificate ReadDer(const boost::filesystem::path& pem);

// Where the machine keeps the revocation list of the certificates that issuer signed.
boost::filesystem::path CachedCrlOf(const Sandbox& sandbox,
                                    const boost::filesystem::path& issuerPem);

// Puts a revocation list where the machine's cache keeps it.
void Cache(const boost::filesystem::path& crl, const boost::filesystem::path& cached);
