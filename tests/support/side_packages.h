#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "support/test_publisher.h"

// One side's package and transform as a portal serves them, "<side>.msi" and "<side>.mst": a
// product of the current generation (its first upgrade code) holding one program, unless the
// package names its own codes or version.
struct SidePackage {
    std::string side;     // "host" or "guest"
    std::string program;  // the program's file name
    std::string script;   // its text; it is made executable
    boost::filesystem::path installFolder;
    // Another generation of the product: each empty for the usual one.
    std::string productCode{};
    std::string upgradeCode{};
    std::string version{};
};

// Builds the package, signed by publisher, from a payload under scratch into files; fails the
// test when it cannot.
void WriteSidePackage(const SidePackage& package, const boost::filesystem::path& scratch,
                      const boost::filesystem::path& files, const TestPublisher& publisher);

// Whether the machine's installer has a product of this upgrade code.
bool Installed(const std::string& upgradeCode);
