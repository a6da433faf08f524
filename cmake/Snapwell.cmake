# Helpers shared by the layer folders.

# snw_layer_include_dir(OUT NAME LAYER...): a folder in the build tree that holds a link to
# each of the named layer folders and nothing else. A target that takes it as its include
# directory can write "engine/DriveReader.h" only when "engine" is among the layers, so a layer
# cannot include a header of a layer above it (tests/layers_test.cpp checks the finer rules).
function(snw_layer_include_dir out name)
  set(_dir ${PROJECT_BINARY_DIR}/layer-include/${name})
  # Only the links go (never anything behind them), so a layer that may use less than before
  # loses the link.
  file(GLOB _old LIST_DIRECTORIES true ${_dir}/*)
  foreach(_link ${_old})
    if(NOT IS_SYMLINK ${_link})
      message(FATAL_ERROR "${_link} is no link: remove it by hand")
    endif()
    file(REMOVE ${_link})
  endforeach()
  file(MAKE_DIRECTORY ${_dir})
  foreach(_layer ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_layer} ${_dir}/${_layer} SYMBOLIC)
  endforeach()
  set(${out} ${_dir} PARENT_SCOPE)
endfunction()

# snw_layer_library(NAME DIR [QT] LAYERS ... LIBS ...): a static library of every .cpp in DIR
# (not recursive), so that each piece only adds its files. LAYERS are the folders its
# sources may include from: its own and those below it.
function(snw_layer_library name dir)
  cmake_parse_arguments(ARG "QT" "" "LAYERS;LIBS" ${ARGN})
  if(NOT ARG_LAYERS)
    message(FATAL_ERROR "snw_layer_library(${name}): LAYERS missing")
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${dir}/*.h)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _srcs)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "// empty layer\n")
    set(_srcs ${_stub})
  endif()
  add_library(${name} STATIC ${_srcs} ${_hdrs})
  snw_layer_include_dir(_include ${name} ${ARG_LAYERS})
  target_include_directories(${name} PUBLIC ${_include} ${PROJECT_BINARY_DIR}/generated)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# snw_embed(TARGET SYMBOL FILE): compiles FILE into TARGET as
#   extern const unsigned char SYMBOL[]; extern const unsigned long SYMBOL_size;
# declared in generated/embedded/SYMBOL.h.
function(snw_embed target symbol file)
  set(_out_cpp ${PROJECT_BINARY_DIR}/generated/embedded/${symbol}.cpp)
  set(_out_h ${PROJECT_BINARY_DIR}/generated/embedded/${symbol}.h)
  add_custom_command(OUTPUT ${_out_cpp} ${_out_h}
    COMMAND snw_embed_tool ${symbol} ${file} ${_out_cpp} ${_out_h}
    DEPENDS snw_embed_tool ${file}
    COMMENT "Embedding ${symbol}")
  target_sources(${target} PRIVATE ${_out_cpp} ${_out_h})
endfunction()
