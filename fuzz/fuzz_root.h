#pragma once

#include <string>

// The root that issued the seeds' publisher in corpus/package_signature_fuzzer and the root that
// the seeds of corpus/publishers_file_fuzzer hold; its key signed nothing else and is kept nowhere.
inline const std::string kFuzzRoot = R"(-----BEGIN CERTIFICATE-----
MIIBzTCCAXOgAwIBAgIUUwY3vP5jrWdNTctHNRl1kAD+RUwwCgYIKoZIzj0EAwIw
MzEXMBUGA1UECgwOUXVhcm4gRnV6eiBQS0kxGDAWBgNVBAMMD1F1YXJuIEZ1enog
Um9vdDAgFw0yNjEyMTUxMTA1MjZaGA8yMTI2MTEyMTExMDUyNlowMzEXMBUGA1UE
CgwOUXVhcm4gRnV6eiBQS0kxGDAWBgNVBAMMD1F1YXJuIEZ1enogUm9vdDBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABOIS1wV7PeXO7eYHAl/FFwXx4t+YlWPfl3xz
di+5vS8HbqUYZYrjn475AlI4y9nEJgxwwOssdiAo7P68BOAiNPujYzBhMB0GA1Ud
DgQWBBRnCsMPv25QDe005mOAZ6kyZETn9zAfBgNVHSMEGDAWgBRnCsMPv25QDe00
5mOAZ6kyZETn9zAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwICBDAKBggq
hkjOPQQDAgNIADBFAiB3ohu9spkQXQdTmEglmspk/0PkGER6rutKyAUhOQFeqQIh
AJjRSSSn6UTIXlHjkjqmIr3bYYrGvlkS/G5glnm2kxzv
-----END CERTIFICATE-----
)";
