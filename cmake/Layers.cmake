# The include arrows between the layers (README, "How the code is layered"),
# as the build sees them. No folder of the tree is on every target's include
# path: a layer's target exports its own folder, and a file compiles only
# against the headers of the targets its target links.
#
#   quillon_layer_headers(<target> <folder>)
#       <target> (PUBLIC) gets "<folder>/x.h" and nothing else of the tree
#   quillon_header_set(<name> <folder>/<header>...)
#       an INTERFACE target <name> that gets just these headers, for the
#       narrow arrows (one header of a layer, not all of it)
#
# Includes name the folder ("disc/toc.h"), so each target's include folder
# in the build holds a link named after the folder to it (or to single
# headers in it). tests/check_layers.py reads the quillon_header_set calls
# and the target_link_libraries arrows and holds them to the same table.
include_guard(GLOBAL)

set(QUILLON_LAYER_INCLUDE_DIR "${CMAKE_BINARY_DIR}/include")

function(quillon_layer_headers target folder)
  set(dir "${QUILLON_LAYER_INCLUDE_DIR}/${folder}")
  file(MAKE_DIRECTORY "${dir}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${dir}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${dir}")
endfunction()

function(quillon_header_set name)
  set(dir "${QUILLON_LAYER_INCLUDE_DIR}/${name}")
  # Links only: a header dropped from the list leaves none behind.
  file(REMOVE_RECURSE "${dir}")
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${header}")
      message(FATAL_ERROR "quillon_header_set(${name}): no ${header}")
    endif()
    get_filename_component(sub "${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}/${sub}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${header}" "${dir}/${header}" SYMBOLIC)
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${dir}")
endfunction()
