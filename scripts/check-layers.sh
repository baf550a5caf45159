#!/usr/bin/env bash
# Fails when a file includes one of a higher layer. The layers, lowest first:
#   code/ < simd/ < decoders/ < sim/ < driver/ and python/
# driver/ (the command line) and python/ (the Python module) are two top layers side by side: neither
# includes the other.
# Inside decoders/, metrics/ and trellis/ are shared by all; the families (classic/, viterbi/,
# sequential/, tail_biting/, soft_output/, list/) may use metrics/, trellis/ and the interface
# (decoders/frame_decoder.h) but not each other or the factory.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    code/*) echo 0 ;;
    simd/*) echo 1 ;;
    decoders/*) echo 2 ;;
    sim/*) echo 3 ;;
    driver/* | python/*) echo 4 ;;
    *) echo -1 ;;
  esac
}

family() {
  case "$1" in
    decoders/classic/* | decoders/viterbi/* | decoders/sequential/* | decoders/tail_biting/* | decoders/soft_output/* | decoders/list/*) echo "$1" | cut -d/ -f2 ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(rank "$file")
  while IFS= read -r included; do
    to=$(rank "$included")
    [ "$to" -lt 0 ] && continue
    if [ "$to" -gt "$from" ]; then
      echo "$file includes $included, a higher layer"
      status=1
    fi
    if [ "${file%%/*}" != "${included%%/*}" ] && [ "$to" -eq 4 ] && [ "$from" -eq 4 ]; then
      echo "$file includes $included, a top layer beside its own"
      status=1
    fi
    own=$(family "$file")
    theirs=$(family "$included")
    if [ -n "$own" ] && { { [ -n "$theirs" ] && [ "$theirs" != "$own" ]; } || [ "$included" = decoders/decoder_factory.h ]; }; then
      echo "$file includes $included, outside its decoder family"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard 'code/*' 'simd/*' 'decoders/*' 'sim/*' 'driver/*' 'python/*' | grep -E '\.(h|cpp)$')

[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
