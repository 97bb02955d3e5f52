# Sourced by the scripts before a build: ccache keys that hold across clones and folders (paths
# under the source folder are hashed relative to it), a cache in the user's cache folder, and the
# settings ccache needs to cache sources built with precompiled headers. The resource compiler
# writes each file's date into its output; a fixed date keeps that output the same in every clone.
src_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$src_dir"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export QT_RCC_SOURCE_DATE_OVERRIDE="${QT_RCC_SOURCE_DATE_OVERRIDE:-1700000000}"
