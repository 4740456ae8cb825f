# The Debian packages that the Windows build and its tests under Wine need on top of the Linux
# ones in packages.sh; sourced by the entries in scripts/ after it.
windows_packages=(
    g++-mingw-w64-x86-64-posix
    # The wine wrapper runs a 64-bit program with wine64 when the 32-bit loader is not installed.
    wine64 wine
    # b2, the build tool of Boost 1.74, for the cross build of its libraries.
    libboost1.74-tools-dev
    msitools wixl osslsigncode
    # The transform maker of the test packages reads a package with libmsi and writes with libgsf.
    libmsi-dev libgsf-1-dev libglib2.0-dev
    # The whole runs' driver, which also makes the program's icons and licence resource.
    python3
    # The wizard's runs: an X server of their own, keys and clicks, and screenshots.
    xvfb xdotool x11-apps
    # curl links zlib; the cache takes its static library from here.
    libz-mingw-w64-dev
    # apt-get source unpacks the dependencies' source packages with dpkg-source.
    dpkg-dev xz-utils make perl
    # Cross-built into the dependency cache from their Debian sources.
    googletest nlohmann-json3-dev
)

install_windows_packages() {
    install_missing_packages "${windows_packages[@]}"
}
