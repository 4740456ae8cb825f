# ccache keys on paths relative to the clone and leaves the build folder out of the key, so a
# fresh clone in another folder finds what an earlier clone compiled. Sourced by the entries in
# scripts/ before they build.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
