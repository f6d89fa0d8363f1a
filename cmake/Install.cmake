# Installation (GNUInstallDirs) and the Debian packages CPack makes.
#
#   cmake --install <build>                      the programs, MACD, man pages
#   cmake --install <build> --component vdrive   the virtual drive as well
#   cpack -G DEB (in <build>), or the target package:
#     quillon_<version>_<arch>.deb          the programs (component quillon)
#     quillon-vdrive_<version>_<arch>.deb   the virtual drive (component vdrive)
#
# The virtual drive's ASPI manager goes into a folder of the suite's own
# (lib/quillon/vdrive), out of the system's library search: /USEASPI on a
# machine with real drives must not meet a virtual one unless the user asks
# for it (LD_LIBRARY_PATH). Nor does the package run ldconfig for it.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(QUILLON_VDRIVE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/quillon/vdrive")

install(TARGETS quillon splyce carvex mensor
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT quillon)
if(WIN32)
  install(TARGETS macd RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT quillon)
  install(TARGETS wnaspi32 vdrive-mkdisc
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT vdrive EXCLUDE_FROM_ALL)
  return()
endif()
# The build's MACD keeps the name it has in image folders; installed it is
# a command like the others.
install(PROGRAMS "$<TARGET_FILE:macd>" DESTINATION "${CMAKE_INSTALL_BINDIR}"
  RENAME macd COMPONENT quillon)
install(TARGETS wnaspi32
  LIBRARY DESTINATION "${QUILLON_VDRIVE_LIBDIR}" COMPONENT vdrive EXCLUDE_FROM_ALL)
install(TARGETS vdrive-mkdisc
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT vdrive EXCLUDE_FROM_ALL)

# Man pages, compressed as Debian wants them (-n: no name or time inside,
# so the same page gives the same bytes).
find_program(QUILLON_GZIP gzip REQUIRED)
set(pages quillon.1 splyce.1 carvex.1 mensor.1 macd.1 vdrive-mkdisc.1)
set(page_files "")
foreach(page IN LISTS pages)
  # The pages' headers carry the programs' versions.
  set(src "${CMAKE_BINARY_DIR}/man/${page}")
  configure_file("${CMAKE_SOURCE_DIR}/man/${page}.in" "${src}" @ONLY)
  set(gz "${src}.gz")
  add_custom_command(OUTPUT "${gz}"
    COMMAND "${QUILLON_GZIP}" -9nc "${src}" > "${gz}"
    DEPENDS "${src}"
    COMMENT "Compressing the man page ${page}")
  list(APPEND page_files "${gz}")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${page_files})
list(FILTER page_files EXCLUDE REGEX "vdrive-mkdisc")
install(FILES ${page_files} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT quillon)
install(FILES "${CMAKE_BINARY_DIR}/man/vdrive-mkdisc.1.gz"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT vdrive EXCLUDE_FROM_ALL)

# Each package's documents: the README, copyright, and the changelog Debian
# tools expect of a package without a Debian revision.
set(QUILLON_MAINTAINER "The Quillon developers <developers@quillon.example>")
function(_quillon_package_docs component package readme)
  set(dir "${CMAKE_BINARY_DIR}/package-docs/${package}")
  set(QUILLON_PACKAGE "${package}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/package/changelog.in" "${dir}/changelog" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/package/copyright.in" "${dir}/copyright" @ONLY)
  add_custom_command(OUTPUT "${dir}/changelog.gz"
    COMMAND "${QUILLON_GZIP}" -9nc "${dir}/changelog" > "${dir}/changelog.gz"
    DEPENDS "${dir}/changelog")
  add_custom_target(${component}_docs ALL DEPENDS "${dir}/changelog.gz")
  set(extra "")
  if(component STREQUAL "vdrive")
    set(extra EXCLUDE_FROM_ALL)
  endif()
  install(FILES "${dir}/copyright" "${dir}/changelog.gz" "${readme}"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component} ${extra})
endfunction()
_quillon_package_docs(quillon quillon "${CMAKE_SOURCE_DIR}/README.md")
_quillon_package_docs(vdrive quillon-vdrive "${CMAKE_SOURCE_DIR}/vdrive/README.md")

# --- CPack: Debian packages -------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_CONTACT "${QUILLON_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_COMPONENTS_ALL quillon vdrive)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_QUILLON_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_VDRIVE_PACKAGE_NAME quillon-vdrive)
set(CPACK_DEBIAN_QUILLON_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VDRIVE_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_QUILLON_DESCRIPTION
"ripper for PC Engine CD, PC-FX and music CDs
Quillon makes exact image backups of PC Engine CD-ROM, TurboGrafx-16 CD and
PC-FX game discs, and of music CDs, through a CD drive's SCSI/MMC commands:
ISO/BIN data tracks, WAV/BIN/MP3/APE audio tracks, CUE sheets and a TOC file.
.
Also in the package: the file tools splyce, carvex and mensor, and macd, the
decoder of the APE audio files Quillon writes.")
set(CPACK_COMPONENT_VDRIVE_DESCRIPTION
"virtual CD drive for trying and testing Quillon
An ASPI manager library that models a CD drive and a disc, for
quillon /USEASPI without a real drive, and vdrive-mkdisc, which writes the
model's own bytes of a disc.")
# CPack's lines start with a space of their own.
include(CPack)
