# The warnings, as two INTERFACE targets instead of global compile options.
#   tarquel::warnings          every product target (imaging platform session cli ui app)
#   tarquel::support_warnings  the tests, benchmarks and fuzzers
# Both carry TARQUEL_WARNINGS, and -Werror with TARQUEL_WERROR; only the product carries
# TARQUEL_PRODUCT_WARNINGS.
# Continuous integration (CI set to anything but "", 0 or false) builds with -Werror.
set(tarquel_werror_default OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false)$")
  set(tarquel_werror_default ON)
endif()
option(TARQUEL_WERROR "Treat warnings as errors" ${tarquel_werror_default})

set(TARQUEL_WARNINGS -Wall -Wextra -Wpedantic)
# The stricter warnings the product code is held to, and the tests are not.
# Clang's -Wconversion also takes in -Wsign-conversion, which GCC's leaves out; the fuzz build
# (clang) holds the product to what GCC's -Wconversion means.
set(TARQUEL_PRODUCT_WARNINGS -Wshadow -Wconversion $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)

add_library(tarquel_warnings INTERFACE)
add_library(tarquel::warnings ALIAS tarquel_warnings)
target_compile_options(tarquel_warnings INTERFACE
  ${TARQUEL_WARNINGS} ${TARQUEL_PRODUCT_WARNINGS} $<$<BOOL:${TARQUEL_WERROR}>:-Werror>)

add_library(tarquel_support_warnings INTERFACE)
add_library(tarquel::support_warnings ALIAS tarquel_support_warnings)
target_compile_options(tarquel_support_warnings INTERFACE
  ${TARQUEL_WARNINGS} $<$<BOOL:${TARQUEL_WERROR}>:-Werror>)
