# tamrel_file_local_names(SOURCE OUT): the names a test source defines at its top level (types,
# functions, constants, aliases and its tests' classes), itself or in a header beside it that it
# includes, found by their lines' shape: every line that starts at the first column outside a
# namespace or test line. Two files that share one cannot compile as one unity source; a line
# of a raw string that looks like a definition only keeps two files apart that could have been
# together.
function(tamrel_file_local_names source out)
  get_filename_component(directory ${source} DIRECTORY)
  file(STRINGS ${source} lines REGEX "^([A-Za-z_]|#include \")")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#include \"([^\"]+)\"")
      if(EXISTS ${directory}/${CMAKE_MATCH_1} AND NOT ARGN)
        tamrel_file_local_names(${directory}/${CMAKE_MATCH_1} included NESTED)
        list(APPEND names ${included})
      endif()
    elseif(line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST) *\\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+)")
      list(APPEND names "${CMAKE_MATCH_2}_${CMAKE_MATCH_3}_Test")
    elseif(line MATCHES "^(namespace|using namespace|template|extern|INSTANTIATE|TEST)")
    elseif(line MATCHES "^(struct|class|enum class|enum|union) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_2})
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "([A-Za-z_][A-Za-z0-9_]*) *(\\[[^]]*\\])? *(=|\\(|\\{)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
