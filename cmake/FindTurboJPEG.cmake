# Finds TurboJPEG, the libjpeg-turbo API of turbojpeg.h (Debian: libturbojpeg0-dev).
#
# Imported target:
#   TurboJPEG::TurboJPEG
# Result variables:
#   TurboJPEG_FOUND, TurboJPEG_VERSION, TurboJPEG_INCLUDE_DIRS, TurboJPEG_LIBRARIES
# Cache variables:
#   TurboJPEG_INCLUDE_DIR, TurboJPEG_LIBRARY
#
# pkg-config's libturbojpeg.pc, when there is one, gives the places to look and the version.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_TurboJPEG QUIET libturbojpeg)
endif()

find_path(TurboJPEG_INCLUDE_DIR NAMES turbojpeg.h HINTS ${PC_TurboJPEG_INCLUDE_DIRS})
find_library(TurboJPEG_LIBRARY NAMES turbojpeg HINTS ${PC_TurboJPEG_LIBRARY_DIRS})
set(TurboJPEG_VERSION "${PC_TurboJPEG_VERSION}")

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(TurboJPEG
  REQUIRED_VARS TurboJPEG_LIBRARY TurboJPEG_INCLUDE_DIR
  VERSION_VAR TurboJPEG_VERSION)
mark_as_advanced(TurboJPEG_INCLUDE_DIR TurboJPEG_LIBRARY)

if(TurboJPEG_FOUND)
  set(TurboJPEG_INCLUDE_DIRS "${TurboJPEG_INCLUDE_DIR}")
  set(TurboJPEG_LIBRARIES "${TurboJPEG_LIBRARY}")
  if(NOT TARGET TurboJPEG::TurboJPEG)
    add_library(TurboJPEG::TurboJPEG UNKNOWN IMPORTED)
    set_target_properties(TurboJPEG::TurboJPEG PROPERTIES
      IMPORTED_LOCATION "${TurboJPEG_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${TurboJPEG_INCLUDE_DIR}")
  endif()
endif()
