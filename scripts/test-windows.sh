#!/usr/bin/env bash
# The Windows half of the test command: builds the 32-bit deliverables and
# checks them, then builds the same code for 64-bit Windows and runs the
# whole CTest suite under wine64 (32-bit programs cannot run here).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

echo "== Windows 32-bit deliverables"
cmake --preset win32 >/dev/null
cmake --build --preset win32
bash scripts/check-windows-deliverables.sh build/win32
cmake --build --preset win32 --target package >/dev/null
zip=build/win32/QuenbyLib-*-win32.zip
listing=$(cd build/win32 && cmake -E tar tf QuenbyLib-*-win32.zip)
for f in bin/QuenbyLib.dll lib/QuenbyLib.lib include/QuenbyLib.h bin/QuenbyTest.exe bin/quenby-host.exe README.md; do
  grep -E "/$f\$" <<<"$listing" >/dev/null || { echo "FAILED: the package lacks $f"; exit 1; }
done
echo "Package: $(ls $zip)"

echo "== Windows 64-bit build, every suite under wine64"
start=$(date +%s)
source scripts/wine-session.sh
start_wine
cmake --preset win64 >/dev/null
cmake --build --preset win64
ctest --preset win64

echo "== Under Wine: soak against quenby-host.exe"
/usr/lib/wine/wine64 build/win64/bin/quenby-soak.exe 2000

echo "== Under Wine: QuenbyTest.exe against quenby-host.exe"
demo=$(mktemp -d /tmp/quenby-wine-demo-XXXXXX)
mkdir "$demo/pictures"
source scripts/with-host.sh
start_host /usr/lib/wine/wine64 "$(pwd)/build/win64/bin/quenby-host.exe" --output-dir "Z:$demo/pictures" --save-delay 100
(
  cd "$demo"
  quenby=$OLDPWD/build/win64/bin/QuenbyTest.exe
  single=$(/usr/lib/wine/wine64 "$quenby" 2>&1)
  echo "$single"
  grep -E '^Success, image saved as: Z:.*IMG_0001\.jpg.?$' <<<"$single" >/dev/null
  webcam=$(/usr/lib/wine/wine64 "$quenby" -w 2 -i 1 2>&1)
  echo "$webcam"
  grep -E "^Starting webcam sequence of 2 shots with 1 secs between shots.?$" <<<"$webcam" >/dev/null
  [ "$(grep -cE "^[0-9]{2}:[0-9]{2}:[0-9]{2}: Image renamed 'webcam\.jpg'.?$" <<<"$webcam")" = 2 ]
  file webcam.jpg | grep "JPEG image data" >/dev/null
) || { echo "FAILED: the Wine run did not print what it should"; exit 1; }
stop_host
rm -rf "$demo"
stop_wine
echo "Wine part took $(( $(date +%s) - start )) s"
