# Compiles a list of sources as a few larger units. Most of a unit's compile
# time goes to the headers and templates it shares with its neighbours, so one
# unit per batch of sources pays for them once per batch instead of once per
# file. CMake's own unity build includes sources by absolute path, which would
# make the compiler cache miss in every fresh clone; these batches include them
# by their path inside the project, found through the project's include
# folder, so a batch reads the same in every checkout and __FILE__ still names
# the original source.
#
#   vantelis_unity_batches(<out-var> <name> <batch-size> <sources>...)
#
# Sets <out-var> to the generated batch files. The sources of a batch share
# one translation unit, so names at file scope (anonymous namespaces
# included) must differ between them: a clash shows as a redefinition.
# VANTELIS_UNITY=OFF compiles every source on its own again.
option(VANTELIS_UNITY "Compile tests, bindings and library in batches of sources" ON)

# GCC takes an included source for a header and warns of every test fixture
# in an anonymous namespace that a test class derives from, although both
# stay inside their batch.
if(VANTELIS_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()

function(vantelis_unity_batches out name batch_size)
  set(sources ${ARGN})
  if(NOT VANTELIS_UNITY)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  set(result "")
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch_size)
      set(file ${CMAKE_BINARY_DIR}/unity/${name}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${batch}" @ONLY)
      list(APPEND result ${file})
      set(batch "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    set(file ${CMAKE_BINARY_DIR}/unity/${name}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${batch}" @ONLY)
    list(APPEND result ${file})
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
