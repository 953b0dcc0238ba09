# Compiles every templates/*.tmpl into the library as a table of (name, text) so the agent needs
# no template files at run time.
file(GLOB TAMREL_TEMPLATE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/templates/*.tmpl)
string(JOIN "|" TAMREL_TEMPLATE_LIST ${TAMREL_TEMPLATE_FILES})
set(TAMREL_TEMPLATES_CPP ${CMAKE_BINARY_DIR}/generated/embedded_templates.cpp)
add_custom_command(
  OUTPUT ${TAMREL_TEMPLATES_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TAMREL_TEMPLATES_CPP} -DFILES=${TAMREL_TEMPLATE_LIST}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_templates.cmake
  DEPENDS ${TAMREL_TEMPLATE_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_templates.cmake
  VERBATIM)
target_sources(tamrel PRIVATE ${TAMREL_TEMPLATES_CPP})
