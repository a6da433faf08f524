# Form descriptions: snw_form(TARGET SYMBOL TEMPLATE [SEARCH dir...] [DEPENDS item...]) fills
# the {@file} values of a template under resources/ (files looked up beside the template,
# then in the SEARCH folders), checks the description and embeds it into TARGET as SYMBOL
# (header embedded/SYMBOL.h). DEPENDS names generated files or targets the template needs.
if(SNW_BUILD_GUI)
  add_executable(snw_form_tool ${CMAKE_CURRENT_LIST_DIR}/form_tool.cpp)
  target_link_libraries(snw_form_tool PRIVATE snw_support_gui)
endif()

function(snw_form target symbol template)
  cmake_parse_arguments(ARG "" "" "SEARCH;DEPENDS" ${ARGN})
  set(_out ${PROJECT_BINARY_DIR}/generated/forms/${symbol}.txt)
  set(_dep ${PROJECT_BINARY_DIR}/generated/forms/${symbol}.d)
  set(_search)
  foreach(d ${ARG_SEARCH})
    list(APPEND _search -I ${d})
  endforeach()
  add_custom_command(OUTPUT ${_out}
    COMMAND snw_form_tool ${template} ${_out} ${_dep} ${_search}
    DEPENDS snw_form_tool ${template} ${ARG_DEPENDS}
    DEPFILE ${_dep}
    COMMENT "Filling form ${symbol}"
    VERBATIM)
  snw_embed(${target} ${symbol} ${_out})
endfunction()
