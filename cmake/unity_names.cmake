# tamrel_file_local_names(SOURCE OUT): the names a test source defines at its top level (types,
# functions, constants, aliases and its tests' classes), found by their lines' shape: every line
# that starts at the first column outside a namespace or test line. Each comes as NAME@WHERE: WHERE
# is the file that defines it, the source itself or a header of the tests it includes, beside it
# ("x.hpp") or through the host tests' tree ("host/…"), followed through that header's own such
# includes. Two sources whose lists hold one NAME from two different files cannot compile as one
# unity source: the one's file-local helper would meet, or silently hide, the other's; two that
# include the same header share its entries and go together. A line of a raw string that looks
# like a definition only keeps two files apart that could have been together.
function(tamrel_file_local_names source out)
  get_filename_component(tests ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests ABSOLUTE)
  set(entries "")
  set(pending ${source})
  set(read "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST read)
      continue()
    endif()
    list(APPEND read ${file})
    file(RELATIVE_PATH where ${tests} ${file})
    get_filename_component(directory ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^([A-Za-z_]|#include \")")
    set(names "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#include \"(host/[^\"]+)\"" AND EXISTS ${tests}/${CMAKE_MATCH_1})
        list(APPEND pending ${tests}/${CMAKE_MATCH_1})
      elseif(line MATCHES "^#include \"([^\"]+)\"")
        if(EXISTS ${directory}/${CMAKE_MATCH_1})
          get_filename_component(header ${directory}/${CMAKE_MATCH_1} ABSOLUTE)
          list(APPEND pending ${header})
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
    list(TRANSFORM names APPEND "@${where}")
    list(APPEND entries ${names})
  endwhile()
  list(REMOVE_DUPLICATES entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()
