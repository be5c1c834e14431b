# tarquel::version: the generated header "version/Version.h" with the project's version.
configure_file("${CMAKE_CURRENT_LIST_DIR}/Version.h.in"
               "${PROJECT_BINARY_DIR}/generated/version/Version.h" @ONLY)
add_library(tarquel_version INTERFACE)
add_library(tarquel::version ALIAS tarquel_version)
target_include_directories(tarquel_version INTERFACE
                           "$<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>")
