# Compiles one include probe of the layer tests (cmake/TarquelLayers.cmake).
#   cmake -DCOMPILER=c++ -DFLAGS=layer.flags -DSOURCE=probe.cpp -DINCLUDE=<QObject>
#         -DEXPECT=ACCEPT|REJECT -P LayerProbe.cmake
# ACCEPT: the probe must compile. REJECT: it must fail, and on that very include not being
# found, so that a probe broken for another reason never passes.
foreach(variable COMPILER FLAGS SOURCE INCLUDE EXPECT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "LayerProbe.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${COMPILER}" "@${FLAGS}" -std=c++20 -fPIC -fsyntax-only "${SOURCE}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

string(REGEX REPLACE "^[\"<](.*)[\">]$" "\\1" header "${INCLUDE}")
string(REPLACE "." "\\." headerPattern "${header}")
if(EXPECT STREQUAL "ACCEPT")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "#include ${INCLUDE} should compile here but does not:\n${output}")
  endif()
  message(STATUS "#include ${INCLUDE} compiles, as it should")
elseif(EXPECT STREQUAL "REJECT")
  if(result EQUAL 0)
    message(FATAL_ERROR "#include ${INCLUDE} compiles, but this layer must not see it")
  endif()
  # GCC: "fatal error: x.h: No such file or directory"; clang: "fatal error: 'x.h' file not found".
  if(NOT output MATCHES "${headerPattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "#include ${INCLUDE} fails for another reason than not being found:\n"
                        "${output}")
  endif()
  message(STATUS "#include ${INCLUDE} is not found, as it should not be")
else()
  message(FATAL_ERROR "LayerProbe.cmake: EXPECT is ACCEPT or REJECT, not '${EXPECT}'")
endif()
