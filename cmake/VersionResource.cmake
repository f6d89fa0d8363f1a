# Version information (and an icon) for a Windows program.
#
#   quillon_add_version_resource(<target>
#       FILE_VERSION a.b.c.d
#       DESCRIPTION "..."
#       [COMMENT "..."]
#       ORIGINAL_NAME X.exe
#       [ICON <file.ico> | <design>])
#
# On Windows it compiles a generated VERSIONINFO resource into <target> and
# names the output file after ORIGINAL_NAME (X.exe); elsewhere it does
# nothing. ICON takes an .ico file, or the name of a design that
# resources/make_icon.py draws at build time (quillon).
include_guard(GLOBAL)

set(QUILLON_ICON_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../resources/make_icon.py")

# Text as a resource-script string: quotes doubled, backslashes escaped.
function(_quillon_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(quillon_add_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 VR "" "FILE_VERSION;DESCRIPTION;COMMENT;ORIGINAL_NAME;ICON" "")
  if(VR_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillon_add_version_resource(${target}): unknown arguments ${VR_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required FILE_VERSION DESCRIPTION ORIGINAL_NAME)
    if(NOT DEFINED VR_${required} OR VR_${required} STREQUAL "")
      message(FATAL_ERROR "quillon_add_version_resource(${target}): ${required} is required")
    endif()
  endforeach()
  if(NOT VR_FILE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "quillon_add_version_resource(${target}): FILE_VERSION must be a.b.c.d, not ${VR_FILE_VERSION}")
  endif()
  set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  foreach(p IN LISTS parts)
    if(p GREATER 65535)
      message(FATAL_ERROR "quillon_add_version_resource(${target}): ${VR_FILE_VERSION} has a part above 65535")
    endif()
  endforeach()
  if(NOT WIN32)
    return()
  endif()

  string(REPLACE "." "," numeric "${VR_FILE_VERSION}")
  string(REGEX REPLACE "\\.[Ee][Xx][Ee]$" "" base "${VR_ORIGINAL_NAME}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${base}")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_res")
  file(MAKE_DIRECTORY "${dir}")
  set(icon_line "")
  set(icon_file "")
  if(VR_ICON)
    if(VR_ICON MATCHES "\\.ico$")
      get_filename_component(icon_file "${VR_ICON}" ABSOLUTE)
    else()
      find_program(QUILLON_PYTHON3 NAMES python3 REQUIRED)
      set(icon_file "${dir}/${VR_ICON}.ico")
      add_custom_command(
        OUTPUT "${icon_file}"
        COMMAND "${QUILLON_PYTHON3}" "${QUILLON_ICON_SCRIPT}" "${VR_ICON}" "${icon_file}"
        DEPENDS "${QUILLON_ICON_SCRIPT}"
        COMMENT "Drawing the ${VR_ICON} icon"
        VERBATIM)
    endif()
    _quillon_rc_string(icon_path "${icon_file}")
    # The first icon of a program is the one the shell shows.
    set(icon_line "1 ICON ${icon_path}\n")
  endif()

  set(values "")
  foreach(pair
      "Comments|${VR_COMMENT}"
      "FileDescription|${VR_DESCRIPTION}"
      "FileVersion|${VR_FILE_VERSION}"
      "InternalName|${base}"
      "OriginalFilename|${VR_ORIGINAL_NAME}"
      "ProductName|${base}"
      "ProductVersion|${VR_FILE_VERSION}")
    string(FIND "${pair}" "|" bar)
    string(SUBSTRING "${pair}" 0 ${bar} key)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${pair}" ${from} -1 value)
    if(NOT value STREQUAL "")
      _quillon_rc_string(quoted "${value}")
      string(APPEND values "            VALUE \"${key}\", ${quoted}\n")
    endif()
  endforeach()

  # Numbers instead of winver.h names: VS_FF_* mask 0x3F, VOS_NT_WINDOWS32,
  # VFT_APP; English (U.S.) text in code page 1252.
  set(rc "${dir}/version.rc")
  file(WRITE "${rc}.in"
"// Generated for ${target}
LANGUAGE 9, 1
${icon_line}
1 VERSIONINFO
FILEVERSION ${numeric}
PRODUCTVERSION ${numeric}
FILEFLAGSMASK 0x3F
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"040904E4\"
        BEGIN
${values}        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x409, 1252
    END
END
")
  # Rewritten only when it changes, so a re-configure doesn't relink.
  configure_file("${rc}.in" "${rc}" COPYONLY)
  target_sources(${target} PRIVATE "${rc}")
  if(icon_file)
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${icon_file}")
  endif()
endfunction()
