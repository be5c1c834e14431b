# The warnings, as two INTERFACE targets instead of global compile options.
#   tarquel::warnings          every product target (imaging platform session cli ui app)
#   tarquel::support_warnings  the tests, benchmarks and fuzzers
# Both carry TARQUEL_WARNINGS, and -Werror with TARQUEL_WERROR; only the product carries
# TARQUEL_PRODUCT_WARNINGS.
option(TARQUEL_WERROR "Treat warnings as errors" OFF)

set(TARQUEL_WARNINGS -Wall -Wextra -Wpedantic)
# The stricter warnings the product code is held to, and the tests are not.
set(TARQUEL_PRODUCT_WARNINGS "")

add_library(tarquel_warnings INTERFACE)
add_library(tarquel::warnings ALIAS tarquel_warnings)
target_compile_options(tarquel_warnings INTERFACE
  ${TARQUEL_WARNINGS} ${TARQUEL_PRODUCT_WARNINGS} $<$<BOOL:${TARQUEL_WERROR}>:-Werror>)

add_library(tarquel_support_warnings INTERFACE)
add_library(tarquel::support_warnings ALIAS tarquel_support_warnings)
target_compile_options(tarquel_support_warnings INTERFACE
  ${TARQUEL_WARNINGS} $<$<BOOL:${TARQUEL_WERROR}>:-Werror>)
