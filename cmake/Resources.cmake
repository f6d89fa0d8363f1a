# Named resources linked into a program.
#
#   quillon_add_resource(<target> <NAME> <TYPE> <file>)
#
# Windows: an RCDATA (or other type) entry in a generated .rc compiled by
# windres. Elsewhere: the file's bytes pulled in with .incbin, and one
# constant table per target (kLinkedResources, conlib/resources_posix.h)
# over all of them, which conlib's resource lookup walks by name and type.

# (Re)writes the target's table over every resource added so far; the last
# call leaves the whole list. The file is touched only when it changes.
function(_quillon_write_resource_table target dir)
  get_property(table TARGET ${target} PROPERTY QUILLON_RES_TABLE)
  if(NOT table)
    set(table "${dir}/resources.cpp")
    set_property(TARGET ${target} PROPERTY QUILLON_RES_TABLE "${table}")
    target_sources(${target} PRIVATE "${table}")
  endif()
  get_property(names TARGET ${target} PROPERTY QUILLON_RES_NAMES)
  get_property(types TARGET ${target} PROPERTY QUILLON_RES_TYPES)
  set(decls "")
  set(entries "")
  foreach(name type IN ZIP_LISTS names types)
    string(MAKE_C_IDENTIFIER "${name}" id)
    string(APPEND decls "extern \"C\" const unsigned char quillon_res_${id}_begin[];\n"
                        "extern \"C\" const unsigned char quillon_res_${id}_end[];\n")
    string(APPEND entries
           "    {\"${name}\", \"${type}\", quillon_res_${id}_begin, quillon_res_${id}_end},\n")
  endforeach()
  file(WRITE "${table}.in"
"// Generated: the resources linked into ${target}
#include \"conlib/resources_posix.h\"

${decls}
const ConResource kLinkedResources[] = {
${entries}    {nullptr, nullptr, nullptr, nullptr},
};
")
  configure_file("${table}.in" "${table}" COPYONLY)
endfunction()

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
    # The bytes, one source each so a changed file rebuilds only its own.
    set(src "${dir}/${name}.cpp")
    string(MAKE_C_IDENTIFIER "${name}" id)
    file(WRITE "${src}"
"// Generated: embeds ${file}
__asm__(\".section .rodata\\n.balign 16\\n\"
        \".global quillon_res_${id}_begin\\nquillon_res_${id}_begin:\\n\"
        \".incbin \\\"${file}\\\"\\n\"
        \".global quillon_res_${id}_end\\nquillon_res_${id}_end:\\n.byte 0\\n.previous\\n\");
")
    set_source_files_properties("${src}" PROPERTIES OBJECT_DEPENDS "${file}")
    target_sources(${target} PRIVATE "${src}")
    _quillon_write_resource_table(${target} "${dir}")
  endif()
endfunction()
