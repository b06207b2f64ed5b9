# Intel ISA-L, the erasure coder behind the recovery files, as the imported
# target Karve::isal. Debian's libisal-dev through pkg-config; a cross build
# names its own build of it with KARVE_ISAL_ROOT (include/isa-l/*.h and
# lib/libisal.a, as scripts/build-isal-mingw.sh leaves them).
set(KARVE_ISAL_ROOT "" CACHE PATH "A build of ISA-L to use in place of the system's")

if(KARVE_ISAL_ROOT)
  find_path(KARVE_ISAL_INCLUDE_DIR isa-l/erasure_code.h PATHS ${KARVE_ISAL_ROOT}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(KARVE_ISAL_LIBRARY NAMES isal PATHS ${KARVE_ISAL_ROOT}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KARVE_ISAL_INCLUDE_DIR OR NOT KARVE_ISAL_LIBRARY)
    message(FATAL_ERROR "No ISA-L in KARVE_ISAL_ROOT=${KARVE_ISAL_ROOT}")
  endif()
  add_library(Karve::isal STATIC IMPORTED)
  set_target_properties(Karve::isal PROPERTIES IMPORTED_LOCATION ${KARVE_ISAL_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${KARVE_ISAL_INCLUDE_DIR})
else()
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(KARVE_ISAL IMPORTED_TARGET libisal)
  endif()
  if(NOT KARVE_ISAL_FOUND)
    if(CMAKE_CROSSCOMPILING)
      set(hint "run scripts/build-isal-mingw.sh and pass -DKARVE_ISAL_ROOT=")
    else()
      set(hint "install libisal-dev (scripts/setup.sh)")
    endif()
    message(FATAL_ERROR "ISA-L not found: ${hint}, or configure with -DKARVE_RECOVERY=OFF")
  endif()
  add_library(Karve::isal ALIAS PkgConfig::KARVE_ISAL)
endif()
