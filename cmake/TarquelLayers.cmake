# The layers, enforced by the build. Every library folder exports only itself as its include
# root: a directory in the build tree that holds a single link named after the folder
# (include-roots/imaging/imaging -> <source>/imaging). A source file therefore finds
# "session/AnalysisSession.h" only when its target links tarquel::session, and the layer table
# in the top CMakeLists.txt says which layers each one may link.
#
#   tarquel_layer(FOLDER TARGET [USES FOLDER...] [QT])
#       Adds the folder, gives TARGET the folder's include root and records that it may use
#       the layers named after USES (names of layers not declared are ignored, so a table can
#       name a layer before it exists) and, with QT, Qt.
#   tarquel_include_root(TARGET FOLDER [PUBLIC|PRIVATE|INTERFACE])
#       The include root alone, for targets outside the table (tests, benchmarks, fuzzers).
#   tarquel_check_layers()
#       Called once after every folder is added: fails the configuration when a layer links a
#       layer it may not use, directly or through another, or links Qt without QT; when the
#       tests are built, adds the layer tests (a compile probe for every pair of layers, for Qt,
#       a scan of the Qt-free layers' sources for Qt includes, and a scan of every layer's
#       sources for files that include each other in a circle).

function(tarquel_include_root target folder)
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  string(REPLACE "/" "-" rootName "${folder}")
  set(root "${PROJECT_BINARY_DIR}/include-roots/${rootName}")
  set(link "${root}/${folder}")
  get_filename_component(linkParent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${linkParent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
  target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()

# A macro, so that the folder's CMakeLists.txt runs in the caller's scope as add_subdirectory
# would.
macro(tarquel_layer folder target)
  add_subdirectory(${folder})
  _tarquel_declare_layer(${folder} ${target} ${ARGN})
endmacro()

function(_tarquel_declare_layer folder target)
  cmake_parse_arguments(ARG "QT" "" "USES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarquel_layer(${folder}): unexpected ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tarquel_layer(${folder}): ${folder}/CMakeLists.txt defines no ${target}")
  endif()
  tarquel_include_root(${target} ${folder} PUBLIC)
  set_property(GLOBAL APPEND PROPERTY TARQUEL_LAYERS ${folder})
  set_property(GLOBAL PROPERTY TARQUEL_LAYER_TARGET_${folder} ${target})
  set_property(GLOBAL PROPERTY TARQUEL_LAYER_USES_${folder} ${ARG_USES})
  set_property(GLOBAL PROPERTY TARQUEL_LAYER_QT_${folder} ${ARG_QT})
endfunction()

# The real name of a target named in a link list, or the entry itself when it is no target.
function(_tarquel_real_target entry outVar)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" entry "${entry}")
  if(TARGET "${entry}")
    get_target_property(aliased "${entry}" ALIASED_TARGET)
    if(aliased)
      set(entry "${aliased}")
    endif()
  endif()
  set(${outVar} "${entry}" PARENT_SCOPE)
endfunction()

# Everything TARGET links, directly or through the layers it links.
function(_tarquel_link_closure target outVar)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interfaceLinks ${current} INTERFACE_LINK_LIBRARIES)
    foreach(entry IN LISTS links interfaceLinks)
      if(NOT entry OR entry MATCHES "NOTFOUND$")
        continue()
      endif()
      _tarquel_real_target("${entry}" real)
      if(NOT real IN_LIST seen)
        list(APPEND seen "${real}")
        if(TARGET "${real}")
          list(APPEND pending "${real}")
        endif()
      endif()
    endforeach()
  endwhile()
  set(${outVar} ${seen} PARENT_SCOPE)
endfunction()

function(tarquel_check_layers)
  get_property(layers GLOBAL PROPERTY TARQUEL_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(target${layer} GLOBAL PROPERTY TARQUEL_LAYER_TARGET_${layer})
    set(layerOfTarget_${target${layer}} ${layer})
  endforeach()

  foreach(layer IN LISTS layers)
    get_property(uses GLOBAL PROPERTY TARQUEL_LAYER_USES_${layer})
    get_property(qt GLOBAL PROPERTY TARQUEL_LAYER_QT_${layer})
    # The whole source tree as an include directory would undo the include roots.
    get_target_property(includeDirs ${target${layer}} INCLUDE_DIRECTORIES)
    get_target_property(interfaceIncludeDirs ${target${layer}} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS includeDirs interfaceIncludeDirs)
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" dir "${dir}")
      get_filename_component(dir "${dir}" ABSOLUTE)
      if(dir STREQUAL PROJECT_SOURCE_DIR)
        message(FATAL_ERROR "${target${layer}} has the source tree as an include directory, "
                            "so it sees every layer; the layer table gives it ${layer}/ alone")
      endif()
    endforeach()
    _tarquel_link_closure(${target${layer}} closure)
    foreach(linked IN LISTS closure)
      set(other "${layerOfTarget_${linked}}")
      if(other AND NOT other STREQUAL layer AND NOT other IN_LIST uses)
        message(FATAL_ERROR "The layer ${layer}/ links ${other}/ (${linked}), which it may not "
                            "use; the layer table in CMakeLists.txt says what it may use")
      endif()
      if(NOT qt AND linked MATCHES "^Qt[0-9]*::")
        message(FATAL_ERROR "The layer ${layer}/ links ${linked}; only layers marked QT may")
      endif()
    endforeach()
  endforeach()

  if(TARQUEL_BUILD_TESTS)
    _tarquel_add_layer_tests("${layers}")
  endif()
endfunction()

# The compile probes: for every layer and every layer's first header, a file that includes
# the header compiled with the include directories the layer's own sources get. It must compile
# when the layer may use the other one (and for its own header), and fail on exactly that
# include otherwise. The same for <QObject> and Qt.
function(_tarquel_add_layer_tests layers)
  set(probes "${PROJECT_BINARY_DIR}/layer-probes")
  set(driver "${PROJECT_SOURCE_DIR}/cmake/LayerProbe.cmake")
  foreach(layer IN LISTS layers)
    get_property(target GLOBAL PROPERTY TARQUEL_LAYER_TARGET_${layer})
    get_property(uses GLOBAL PROPERTY TARQUEL_LAYER_USES_${layer})
    get_property(qt GLOBAL PROPERTY TARQUEL_LAYER_QT_${layer})
    string(REPLACE "/" "-" name "${layer}")
    set(flags "${probes}/${name}.flags")
    file(GENERATE OUTPUT "${flags}" CONTENT
         "$<$<BOOL:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>:\"-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\"\n\"-I>\">\n")

    set(headers "")
    foreach(other IN LISTS layers)
      file(GLOB otherHeaders RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/${other}/*.h")
      if(NOT otherHeaders)
        message(FATAL_ERROR "${other}/ has no header for the layer tests to include")
      endif()
      list(SORT otherHeaders)
      list(GET otherHeaders 0 header)
      if(other STREQUAL layer OR other IN_LIST uses)
        list(APPEND headers "ACCEPT|${other}|\"${header}\"")
      else()
        list(APPEND headers "REJECT|${other}|\"${header}\"")
      endif()
    endforeach()
    if(qt)
      list(APPEND headers "ACCEPT|Qt|<QObject>")
    else()
      list(APPEND headers "REJECT|Qt|<QObject>")
    endif()

    foreach(entry IN LISTS headers)
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 expect)
      list(GET entry 1 other)
      list(GET entry 2 include)
      string(REPLACE "/" "-" otherName "${other}")
      set(source "${probes}/${name}-includes-${otherName}.cpp")
      file(CONFIGURE OUTPUT "${source}" CONTENT "#include ${include}\n")
      if(expect STREQUAL "ACCEPT")
        set(testName "Layers.${name}.MayInclude.${otherName}")
      else()
        set(testName "Layers.${name}.CannotInclude.${otherName}")
      endif()
      add_test(NAME ${testName}
               COMMAND ${CMAKE_COMMAND} "-DCOMPILER=${CMAKE_CXX_COMPILER}" "-DFLAGS=${flags}"
                       "-DSOURCE=${source}" "-DINCLUDE=${include}" "-DEXPECT=${expect}"
                       -P "${driver}")
    endforeach()

    if(NOT qt)
      add_test(NAME Layers.${name}.SourcesIncludeNoQt
               COMMAND ${CMAKE_COMMAND} "-DFOLDERS=${PROJECT_SOURCE_DIR}/${layer}"
                       -P "${PROJECT_SOURCE_DIR}/cmake/NoQtIncludes.cmake")
    endif()
    add_test(NAME Layers.${name}.NoIncludeCircle
             COMMAND ${CMAKE_COMMAND} "-DROOT=${PROJECT_SOURCE_DIR}" "-DFOLDERS=${layer}"
                     -P "${PROJECT_SOURCE_DIR}/cmake/NoIncludeCircles.cmake")
  endforeach()

  # The circle scan must see the circle of its fixture, or the tests above prove nothing.
  add_test(NAME Layers.IncludeCircleScanFindsACircle
           COMMAND ${CMAKE_COMMAND} "-DROOT=${PROJECT_SOURCE_DIR}" "-DFOLDERS=tests/layers/circle"
                   -P "${PROJECT_SOURCE_DIR}/cmake/NoIncludeCircles.cmake")
  set_tests_properties(Layers.IncludeCircleScanFindsACircle PROPERTIES PASS_REGULAR_EXPRESSION
    "circle: tests/layers/circle/CircleFirst -> tests/layers/circle/CircleSecond -> tests/layers/circle/CircleFirst")

  # The scan itself must see a Qt include, or the tests above prove nothing.
  add_test(NAME Layers.NoQtScanFindsAQtInclude
           COMMAND ${CMAKE_COMMAND} "-DFOLDERS=${PROJECT_SOURCE_DIR}/tests/layers"
                   -P "${PROJECT_SOURCE_DIR}/cmake/NoQtIncludes.cmake")
  set_tests_properties(Layers.NoQtScanFindsAQtInclude PROPERTIES
                       PASS_REGULAR_EXPRESSION "QtIncludeFixture.cpp: #include <QString>")
endfunction()
