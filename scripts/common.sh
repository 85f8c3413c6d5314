# Shared by the scripts: the packages a native build and its tests need.
NATIVE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libstb-dev binutils file)
