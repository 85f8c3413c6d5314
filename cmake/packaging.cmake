# What goes into the packages beside the programs and the library, and the
# packages themselves: a Debian package on Linux (cpack -G DEB), a zip per
# bitness on Windows. Each package holds whatever the install() rules put in,
# stripped (CPACK_STRIP_FILES).

# ---- the Python package, as installed and as wheels --------------------------------
# python3 of the build machine writes the wheels (standard library only).
find_program(QUENBY_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUENBY_PYTHON3 NAMES python3 NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUENBY_PYTHON3 AND WIN32)
  message(FATAL_ERROR "python3 is needed to write the Python wheel the Windows zip holds")
elseif(NOT QUENBY_PYTHON3)
  message(STATUS "No python3: no Python wheel (the module is installed all the same)")
endif()

# A copy of the package with _version.py, the project's version: the one
# tests, install() and the wheels take.
set(QUENBY_PYTHON_STAGE ${PROJECT_BINARY_DIR}/python)
file(GLOB quenby_python_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/bindings/python/quenbylib/*.py ${PROJECT_SOURCE_DIR}/bindings/python/quenbylib/py.typed)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python_version/_version.py
  CONTENT "# Written by the build from the project's version.\n__version__ = \"@PROJECT_VERSION@\"\n" @ONLY)
add_custom_command(OUTPUT ${QUENBY_PYTHON_STAGE}/quenbylib.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUENBY_PYTHON_STAGE}/quenbylib
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENBY_PYTHON_STAGE}/quenbylib
  COMMAND ${CMAKE_COMMAND} -E copy ${quenby_python_sources} ${PROJECT_BINARY_DIR}/python_version/_version.py
          ${QUENBY_PYTHON_STAGE}/quenbylib/
  COMMAND ${CMAKE_COMMAND} -E touch ${QUENBY_PYTHON_STAGE}/quenbylib.stamp
  DEPENDS ${quenby_python_sources} ${PROJECT_BINARY_DIR}/python_version/_version.py
  COMMENT "Staging the Python package quenbylib ${PROJECT_VERSION}" VERBATIM)

set(wheel_script ${PROJECT_SOURCE_DIR}/bindings/python/build_wheel.py)
set(wheel_readme ${PROJECT_SOURCE_DIR}/bindings/python/README.md)
if(WIN32)
  # Each Windows wheel carries the DLL of its bitness, stripped, and is
  # tagged so that pip takes it only into a Python of that bitness.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QUENBY_WHEEL_TAG py3-none-win32)
  else()
    set(QUENBY_WHEEL_TAG py3-none-win_amd64)
  endif()
  set(wheel_dll ${PROJECT_BINARY_DIR}/wheel_dll/QuenbyLib.dll)
  set(wheel_extra --add ${wheel_dll})
  add_custom_command(OUTPUT ${wheel_dll}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/wheel_dll
    COMMAND ${CMAKE_STRIP} -o ${wheel_dll} $<TARGET_FILE:QuenbyLib>
    DEPENDS QuenbyLib COMMENT "Stripping QuenbyLib.dll for the wheel" VERBATIM)
else()
  # ctypes and the system's libQuenbyLib.so.1: nothing in the wheel is built
  # for one platform or one Python.
  set(QUENBY_WHEEL_TAG py3-none-any)
  set(wheel_dll "")
  set(wheel_extra "")
endif()
set(QUENBY_WHEEL "")
if(QUENBY_PYTHON3)
  set(QUENBY_WHEEL ${PROJECT_BINARY_DIR}/wheels/quenbylib-${PROJECT_VERSION}-${QUENBY_WHEEL_TAG}.whl)
  add_custom_command(OUTPUT ${QUENBY_WHEEL}
    COMMAND ${QUENBY_PYTHON3} -B ${wheel_script} --package ${QUENBY_PYTHON_STAGE}/quenbylib
            --version ${PROJECT_VERSION} --tag ${QUENBY_WHEEL_TAG} --out ${PROJECT_BINARY_DIR}/wheels
            --readme ${wheel_readme} ${wheel_extra}
    DEPENDS ${QUENBY_PYTHON_STAGE}/quenbylib.stamp ${wheel_script} ${wheel_readme} ${wheel_dll}
    COMMENT "Writing the wheel quenbylib-${PROJECT_VERSION}-${QUENBY_WHEEL_TAG}.whl" VERBATIM)
endif()
add_custom_target(quenby_python ALL DEPENDS ${QUENBY_PYTHON_STAGE}/quenbylib.stamp ${QUENBY_WHEEL})

# ---- what each package holds beside the programs ---------------------------------
set(CPACK_PACKAGE_NAME quenbylib)
set(CPACK_PACKAGE_VENDOR "The QuenbyLib developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera remote library for the Quenby host")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  math(EXPR QUENBY_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  # The zip unpacks into one folder: a README for its user (what the zip
  # holds, the first picture, Python and .NET on Windows; not the
  # repository's, which is about building and testing), the pages it links
  # to where its links point, the licence, the example, the .NET binding and
  # the wheel of its bitness. (The README's links are relative to the zip's
  # top folder, where it lies.)
  if(QUENBY_BITS EQUAL 32)
    set(QUENBY_OTHER_BITS 64)
    set(QUENBY_VS_ARCH x86)
    set(QUENBY_DOTNET_PLATFORM x86)
    set(QUENBY_MINGW_GCC i686-w64-mingw32-gcc)
  else()
    set(QUENBY_OTHER_BITS 32)
    set(QUENBY_VS_ARCH x64)
    set(QUENBY_DOTNET_PLATFORM x64)
    set(QUENBY_MINGW_GCC x86_64-w64-mingw32-gcc)
  endif()
  set(QUENBY_OTHER_ZIP QuenbyLib-${PROJECT_VERSION}-win${QUENBY_OTHER_BITS}.zip)
  set(QUENBY_PY_VERSION -3-${QUENBY_BITS})
  get_filename_component(QUENBY_WHEEL_NAME "${QUENBY_WHEEL}" NAME)
  configure_file(packaging/windows/README.md.in ${PROJECT_BINARY_DIR}/zip/README.md @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zip/README.md LICENSE DESTINATION .)
  # The manuals, every one of them: the pages the zip's README links to
  # link on to the rest.
  file(GLOB quenby_doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md)
  install(FILES ${quenby_doc_pages} DESTINATION doc)
  install(FILES bindings/README.md DESTINATION bindings)
  install(FILES bindings/dotnet/Quenby.cs bindings/dotnet/Quenby.csproj bindings/dotnet/Quenby.dll.config
    DESTINATION bindings/dotnet)
  install(FILES cli/README.md DESTINATION cli)
  install(FILES lapse/README.md DESTINATION lapse)
  install(FILES rig/README.md DESTINATION rig)
  install(FILES examples/snap.c DESTINATION examples)
  install(FILES ${QUENBY_WHEEL} DESTINATION python)

  # MSVC's linker takes the short import library that llvm-dlltool writes
  # from the same .def as the DLL; the GNU one (libQuenbyLib.dll.a) stays
  # for mingw-w64.
  find_program(QUENBY_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
  if(NOT QUENBY_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool (Debian's llvm) is needed to write the MSVC import library QuenbyLib.lib")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # -k: callers' PingCamera@0 binds to the DLL's undecorated PingCamera.
    set(machine i386 -k)
  else()
    set(machine i386:x86-64)
  endif()
  set(QUENBY_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/msvc/QuenbyLib.lib)
  add_custom_command(OUTPUT ${QUENBY_MSVC_IMPORT_LIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/msvc
    COMMAND ${QUENBY_LLVM_DLLTOOL} -m ${machine} -D QuenbyLib.dll -d ${QUENBY_DEF} -l ${QUENBY_MSVC_IMPORT_LIB}
    DEPENDS ${QUENBY_DEF} COMMENT "Writing the MSVC import library QuenbyLib.lib" VERBATIM)
  add_custom_target(quenby_msvc_import_lib ALL DEPENDS ${QUENBY_MSVC_IMPORT_LIB})
  install(FILES ${QUENBY_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "QuenbyLib-${PROJECT_VERSION}-win${QUENBY_BITS}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The zip is checked as soon as it is made (bitness, exports, the files it
  # must hold): a package that fails is reported as not made.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/check_package.cmake)
  set(CPACK_QUENBY_CHECK ${PROJECT_SOURCE_DIR}/scripts/check-windows-deliverables.sh)
  set(CPACK_QUENBY_BITS ${QUENBY_BITS})
  set(CPACK_QUENBY_EXPORTS ${QUENBY_EXPORTS})
else()
  # Debian's python3 reads modules from /usr/lib/python3/dist-packages.
  set(QUENBY_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python package quenbylib is installed, relative to the prefix")
  install(DIRECTORY ${QUENBY_PYTHON_STAGE}/quenbylib DESTINATION ${QUENBY_INSTALL_PYTHONDIR}
    PATTERN __pycache__ EXCLUDE)

  # The Debian package's copyright and changelog, where Debian wants them.
  # The changelog's newest entry must be this version's.
  file(STRINGS packaging/debian/changelog changelog_head LIMIT_COUNT 1)
  set(QUENBY_DEBIAN_REVISION 1)
  if(NOT changelog_head MATCHES "^quenbylib \\(${PROJECT_VERSION}-${QUENBY_DEBIAN_REVISION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog does not begin with version ${PROJECT_VERSION}-"
      "${QUENBY_DEBIAN_REVISION}: add the entry for this version")
  endif()
  find_program(QUENBY_GZIP gzip REQUIRED)
  set(changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND sh -c "'${QUENBY_GZIP}' -9nc '${PROJECT_SOURCE_DIR}/packaging/debian/changelog' > '${changelog_gz}'"
    DEPENDS packaging/debian/changelog VERBATIM)
  add_custom_target(quenby_debian_changelog ALL DEPENDS ${changelog_gz})
  install(FILES packaging/debian/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quenbylib)
  # What lintian says of the package and is so by design, each with the reason.
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME quenbylib)

  # symbols: the version each export came in, for dpkg-shlibdeps of programs
  # built against the library.
  set(quenby_debian_scripts postinst prerm postrm triggers symbols)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUENBY_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QuenbyLib maintainers <maintainers@quenbylib.example>"
    CACHE STRING "The Debian package's Maintainer field")
  set(CPACK_PACKAGE_CONTACT ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
  # Not libs: the programs are as much of it as the library is.
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # (CPack puts the summary first and indents the lines; an empty line
  # becomes the " ." of a new paragraph.)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "QuenbyLib asks a separately running Quenby host to operate its camera:
ping, release the shutter, set shutter speed, aperture, output directory
and comment.

This package holds the library, its C header, CMake package and
pkg-config file; the programs QuenbyTest, quenby (for scripts),
quenby-lapse (time-lapse), quenby-web (the camera from a browser: a page
and an HTTP API), quenby-node and quenby-rig (many cameras on many
machines fired together on MQTT: a camera machine, and the controller) and
the host simulator quenby-host, with their manual pages and bash
completion; and the Python module quenbylib.")
  # The library's dependencies from dpkg-shlibdeps; the shlibs file and the
  # ldconfig trigger so that the loader finds libQuenbyLib.so.1 at once.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)
  # The completion files do nothing without it.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
  # A trigger updates the loader's cache (not ldconfig in postinst, which
  # CPack would write itself when no postinst and postrm are given).
  list(TRANSFORM quenby_debian_scripts PREPEND ${PROJECT_SOURCE_DIR}/packaging/debian/
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # CPack's strip keeps the .comment and .note sections, which dh_strip
  # takes out: so does this, before the package is made.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_strip.cmake)
  set(CPACK_QUENBY_OBJCOPY ${CMAKE_OBJCOPY})
endif()
include(CPack)
