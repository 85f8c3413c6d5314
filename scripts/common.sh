# Shared by the scripts: the packages a native build and its tests need.
NATIVE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libstb-dev libbenchmark-dev binutils file)
# ... and what the Windows cross builds and their run under Wine need.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 wine wine64 xvfb)
# ... and what the Python and .NET bindings' tests need.
BINDING_PACKAGES=(python3-pytest python3-pip python3-setuptools python3-venv mono-mcs mono-runtime)

# Installs what a native build needs and builds the optimised preset.
build_release() {
  bash scripts/ensure-packages.sh "${NATIVE_PACKAGES[@]}"
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
}
