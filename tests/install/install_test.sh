#!/usr/bin/env bash
# Out of the build tree: installs into a temporary prefix and builds a consumer project against
# it (find_package and pkg-config), or builds the Debian package and runs what it holds from
# its unpacked tree. The masks must equal the build's strokecut-batch's, byte for byte.
#   install_test.sh install|package BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1 build=$(realpath "$2") source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3

# The reference: the refined mask of the bundled sample, from the build's batch tool.
"$build/bin/strokecut-batch" "$source/INPUT_IMAGE/banana.jpg" \
  --strokes "$source/INPUT_IMAGE/banana_strokes.txt" --method refined --out-dir "$work/reference" \
  --quiet >/dev/null

# Checks an installed tree under $1 whose library folder is $2 and Python folder $3.
check_tree() {
  local root=$1 libdir=$2 pydir=$3
  local sample=$root/share/strokecut
  for file in banana.jpg banana_strokes.txt; do
    cmp "$sample/$file" "$source/INPUT_IMAGE/$file"
  done
  for program in strokecut strokecut-batch strokecut-web; do
    "$root/bin/$program" --help | grep -q "usage: $program"
  done
  "$root/bin/strokecut-batch" "$sample/banana.jpg" --strokes "$sample/banana_strokes.txt" \
    --method refined --out-dir "$work/installed" --quiet >/dev/null
  cmp "$work/installed/result_refined_mask.png" "$work/reference/result_refined_mask.png"
  test -e "$libdir/libstrokecut.so.0.1"
  PYTHONPATH=$pydir PYTHONDONTWRITEBYTECODE=1 "$python" - "$sample" "$work/reference" "$pydir" <<'PY'
import os, sys
import strokecut
sample, reference, pydir = sys.argv[1:]
assert strokecut.__file__.startswith(pydir), strokecut.__file__
image = strokecut.load_photo(os.path.join(sample, "banana.jpg"))
fg, bg = strokecut.load_strokes(os.path.join(sample, "banana_strokes.txt"), image.shape[:2])
mask = strokecut.segment(image, fg, bg, method="refined")
reference_mask = strokecut.load_photo(os.path.join(reference, "result_refined_mask.png"))[:, :, 0]
assert (mask == reference_mask).all(), "the module's mask differs from strokecut-batch's"
print("python module", strokecut.__version__, "from", strokecut.__file__)
PY
}

case $mode in
  install)
    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    libdir=$(dirname "$(find "$prefix" -name 'libstrokecut.so' | head -n 1)")
    check_tree "$prefix" "$libdir" "$prefix/lib/python3/dist-packages"
    # A consumer project that sees only the prefix, not the source or build tree.
    cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/consumer" >/dev/null
    "$work/consumer/consumer" "$prefix/share/strokecut/banana.jpg" \
      "$prefix/share/strokecut/banana_strokes.txt" "$work/consumer.png"
    cmp "$work/consumer.png" "$work/reference/result_refined_mask.png"
    # The same program built from the pkg-config file.
    flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs strokecut)
    # shellcheck disable=SC2086
    g++ -std=c++17 "$source/tests/install/consumer/consumer.cpp" -o "$work/consumer-pc" $flags \
      $(pkg-config --libs opencv4) -Wl,-rpath,"$libdir"
    "$work/consumer-pc" "$prefix/share/strokecut/banana.jpg" \
      "$prefix/share/strokecut/banana_strokes.txt" "$work/consumer-pc.png"
    cmp "$work/consumer-pc.png" "$work/reference/result_refined_mask.png"
    ;;
  package)
    cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null
    deb=$(ls "$work"/packages/strokecut_*_amd64.deb)
    dpkg-deb -f "$deb" Depends | grep -q 'libopencv-core'
    dpkg-deb -f "$deb" Depends | grep -q 'python3-numpy'
    dpkg-deb -x "$deb" "$work/root"
    usr=$work/root/usr
    libdir=$(dirname "$(find "$usr" -name 'libstrokecut.so.0.1' | head -n 1)")
    test -f "$usr/include/strokecut/strokecut.h"
    test -f "$libdir/cmake/strokecut/strokecutConfig.cmake"
    LD_LIBRARY_PATH=$libdir check_tree "$usr" "$libdir" "$usr/lib/python3/dist-packages"
    echo "package $(basename "$deb") holds $(dpkg-deb -c "$deb" | wc -l) entries"
    ;;
  *)
    echo "usage: install_test.sh install|package BUILD_DIR SOURCE_DIR" >&2
    exit 2
    ;;
esac
