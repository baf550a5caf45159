#!/usr/bin/env bash
# Installs a built convsim into a temporary prefix and uses it as another project would: checks the
# installed headers (no driver/, every header they include installed too), then builds and runs
# examples/decode_one_frame twice, once through find_package(convsim) and once through pkg-config,
# and compiles every installed header alone with pkg-config's flags.
#   consumer_test.sh CMAKE BUILD_DIR EXAMPLE_DIR CXX CXX_FLAGS LINKER_FLAGS LIBRARY
# CXX, CXX_FLAGS and LINKER_FLAGS are the build's, so that the example links with the library as it
# was compiled (a sanitizer build's too); LIBRARY is the built libconvsim.a, which is installed as is.
set -euo pipefail
cmake=$1 build_dir=$2 example_dir=$3 cxx=$4 cxx_flags=$5 linker_flags=$6 library=$7

work=$(mktemp -d "${TMPDIR:-/tmp}/convsim-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$library" ] || fail "$library is not built (build the target convsim_lib first)"

"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
(cd "$prefix" && find . -type f | sort)

include=$prefix/include/convsim
[ -f "$include/decoders/decoder_factory.h" ] || fail "decoders/decoder_factory.h is not installed"
[ ! -e "$include/driver" ] || fail "driver/ headers are installed"
for header in $(cd "$include" && find . -name '*.h' | sed 's|^\./||'); do
  while IFS= read -r included; do
    [ -f "$include/$included" ] || fail "$header includes $included, which is not installed"
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$include/$header")
done
installed_library=$(find "$prefix" -name libconvsim.a)
[ -n "$installed_library" ] || fail "libconvsim.a is not installed"
cmp -s "$library" "$installed_library" || fail "the installed libconvsim.a is not the built one"

expected=$(printf '0%.0s' $(seq 100))
check_output() {  # check_output PROGRAM: runs it, expects 100 zeros and exit status 0
  local output status=0
  output=$("$1") || status=$?
  echo "$1: $output (exit $status)"
  [ "$status" -eq 0 ] || fail "$1 exits with $status"
  [ "$output" = "$expected" ] || fail "$1 prints $output, not 100 zeros"
}

# As the README says: find_package(convsim) with the prefix in CMAKE_PREFIX_PATH.
"$cmake" -S "$example_dir" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" >"$work/configure.log" \
  || { cat "$work/configure.log"; fail "configuring the example"; }
grep -q "^convsim_DIR:PATH=$prefix/" "$work/build/CMakeCache.txt" || fail "find_package did not take the installed convsim"
"$cmake" --build "$work/build" -j 1 >"$work/build.log" || { cat "$work/build.log"; fail "building the example"; }
check_output "$work/build/decode_one_frame"

# The same program through convsim.pc.
if command -v pkg-config >/dev/null; then
  pc_dir=$(dirname "$(find "$prefix" -name convsim.pc)")
  pc_flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs convsim) || fail "pkg-config convsim"
  echo "pkg-config --cflags --libs convsim: $pc_flags"
  # shellcheck disable=SC2086  # the flags are words
  "$cxx" -std=c++20 $cxx_flags $linker_flags "$example_dir/main.cpp" -o "$work/decode_one_frame_pc" $pc_flags \
    || fail "building the example with pkg-config's flags"
  check_output "$work/decode_one_frame_pc"
  # Every installed header compiles alone with pkg-config's flags.
  pc_cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags convsim)
  for header in $(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort); do
    # shellcheck disable=SC2086
    echo "#include \"$header\"" | "$cxx" -std=c++20 $cxx_flags -fsyntax-only -x c++ - $pc_cflags \
      || fail "$header does not compile alone"
  done
else
  echo "pkg-config not found: the pkg-config build is skipped"
fi
echo "PASS"
