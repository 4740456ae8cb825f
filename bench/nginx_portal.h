#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <boost/filesystem/path.hpp>

#include "support/test_pki.h"

// A guest portal of static files, served by an nginx of its own on port 443 of a loopback address
// of its own, with a certificate from pki: getInfo, the guest configuration, and whatever lies in
// Files(). The machine's nginx service plays no part. Stops nginx when destroyed; nginx also ends
// when this process dies. Throws std::runtime_error, with nginx's own words, when it cannot start.
// Threads: one thread.
class NginxPortal {
public:
    NginxPortal(TestPki& pki, boost::filesystem::path folder);
    ~NginxPortal();

    NginxPortal(const NginxPortal&) = delete;
    NginxPortal& operator=(const NginxPortal&) = delete;

    const std::string& Address() const { return m_address; }
    std::string Url(std::string_view path) const {
        return "https://" + m_address + std::string(path);
    }
    // Served under /files/.
    boost::filesystem::path Files() const { return m_folder / "www/files"; }

    // The guest configuration names these two of Files() from the next request on.
    void OfferGuest(const std::string& package, const std::string& transform) const;

private:
    // Whether nginx listens; false only when the address was taken.
    bool Start(const std::string& address);
    void WriteConfiguration() const;
    void WriteGetInfo() const;
    void Stop();

    TestPki& m_pki;
    boost::filesystem::path m_folder;
    std::string m_address;
    IssuedLeaf m_leaf;
    pid_t m_pid = -1;
};
