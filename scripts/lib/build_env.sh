# Sourced by scripts/run and scripts/test from the repository root.
# The compiler cache lives outside the clone, and paths under the clone are
# hashed relative to it, so a fresh clone reuses what another checkout built.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestra-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
