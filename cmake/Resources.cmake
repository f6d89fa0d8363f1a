# Named resources linked into a program.
#
#   quillon_add_resource(<target> <NAME> <TYPE> <file>)
#
# Windows: an RCDATA (or other type) entry in a generated .rc compiled by
# windres. Elsewhere: the file's bytes pulled in with .incbin and listed in a
# table that conlib's resource lookup walks by name and type.
function(quillon_add_resource target name type file)
  get_filename_component(file "${file}" ABSOLUTE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_res")
  file(MAKE_DIRECTORY "${dir}")
  set_property(TARGET ${target} APPEND PROPERTY QUILLON_RES_NAMES "${name}")
  set_property(TARGET ${target} APPEND PROPERTY QUILLON_RES_TYPES "${type}")
  set_property(TARGET ${target} APPEND PROPERTY QUILLON_RES_FILES "${file}")
  if(WIN32)
    # windres reads the file while compiling the script; without the
    # dependency a changed file would not be taken in again.
    set(rc "${dir}/${name}.rc")
    string(REPLACE "\\" "\\\\" rc_path "${file}")
    string(REPLACE "\"" "\"\"" rc_path "${rc_path}")
    file(WRITE "${rc}.in" "LANGUAGE 9, 1\n${name} ${type} \"${rc_path}\"\n")
    configure_file("${rc}.in" "${rc}" COPYONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${file}")
  else()
    set(src "${dir}/${name}.cpp")
    string(MAKE_C_IDENTIFIER "${name}" id)
    file(WRITE "${src}"
"// Generated: embeds ${file}
#include \"conlib/resources_posix.h\"
__asm__(\".section .rodata\\n.balign 16\\n\"
        \".global quillon_res_${id}_begin\\nquillon_res_${id}_begin:\\n\"
        \".incbin \\\"${file}\\\"\\n\"
        \".global quillon_res_${id}_end\\nquillon_res_${id}_end:\\n.byte 0\\n.previous\\n\");
extern \"C\" const unsigned char quillon_res_${id}_begin[];
extern \"C\" const unsigned char quillon_res_${id}_end[];
static ConResourceLink link_${id}{\"${name}\", \"${type}\", quillon_res_${id}_begin, quillon_res_${id}_end};
")
    set_source_files_properties("${src}" PROPERTIES OBJECT_DEPENDS "${file}")
    target_sources(${target} PRIVATE "${src}")
  endif()
endfunction()
