# The Debian packages that the build, the tests, the benchmarks and the demo need; sourced by the
# entries in scripts/. install_packages asks apt only for what is missing.
packages=(
    g++ cmake ninja-build ccache pkg-config
    # The presets link with lld: the test programs, each with Boost, Qt and debug information, link
    # about four times faster than with the default linker.
    lld
    libboost-log-dev libboost-filesystem-dev libboost-thread-dev libboost-system-dev
    libboost1.74-dev
    libcurl4-openssl-dev libssl-dev libarchive-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev
    qt6-base-dev qt6-qpa-plugins libxcb1-dev fonts-dejavu-core
    # The wizard tests show the program's wizard on an X server of their own.
    xvfb
    curl tar openssl
    # The proxy runs start tinyproxy themselves, on addresses and a port of their own; the service
    # the package may start beside it plays no part.
    tinyproxy
    # The rollout tests drive the Ansible role under deploy/ with them, offline.
    ansible-core ansible-lint
    # e2e_bench serves its portal with an nginx of its own, started with its own configuration on
    # a loopback address; the package's service plays no part.
    nginx
    clang libclang-rt-14-dev
    # CI checks every source file against the repository's .clang-format.
    clang-format
)

install_packages() {
    install_missing_packages "${packages[@]}"
}

# Asks apt only for those of the named packages that are not installed yet.
install_missing_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}
