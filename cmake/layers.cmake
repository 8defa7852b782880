# Units of the native side and the check that keeps them apart.
#
#   qbk_unit(<name> [FOLDERS <folder>...] [USES <unit>...] [OS_HEADERS])
#
# declares the library qbk_<name> of the files under src/<folder>/ (the
# unit's own name when no folder is given), linked PUBLIC to the units it
# USES. OS_HEADERS marks the one unit that may include OS and service
# headers (the platform layer). qbk_units_done() then fails the
# configuration when a folder under src/ belongs to no unit or the uses form
# a loop, and writes the graph to <build>/layers.json for tools/layers.py,
# which every compile of a unit's file goes through (its compiler launcher):
# a file that sees an OS header outside src/platform/, or a header of a unit
# its own unit does not use, directly or through the units it uses, fails its
# compile.

option(QBK_LAYER_CHECK "Check every compile of src/ against the declared units" ON)
set(QBK_LAYERS_JSON ${CMAKE_BINARY_DIR}/layers.json)

function(qbk_unit name)
  cmake_parse_arguments(U "OS_HEADERS" "" "FOLDERS;USES" ${ARGN})
  if(NOT U_FOLDERS)
    set(U_FOLDERS ${name})
  endif()
  set(srcs)
  foreach(dir ${U_FOLDERS})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${dir})
      message(FATAL_ERROR "unit ${name}: there is no folder src/${dir}")
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  add_library(qbk_${name} STATIC ${srcs})
  target_include_directories(qbk_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  foreach(use ${U_USES})
    if(NOT TARGET qbk_${use})
      message(FATAL_ERROR "unit ${name} uses ${use}, which is not declared before it")
    endif()
    target_link_libraries(qbk_${name} PUBLIC qbk_${use})
  endforeach()
  if(QBK_LAYER_CHECK)
    # The check runs in front of whatever launcher the build already has (ccache).
    get_target_property(launcher qbk_${name} CXX_COMPILER_LAUNCHER)
    set(check ${QBK_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/layers.py compile ${QBK_LAYERS_JSON} --)
    if(launcher)
      list(APPEND check ${launcher})
    endif()
    set_target_properties(qbk_${name} PROPERTIES CXX_COMPILER_LAUNCHER "${check}")
    # A change of the declared graph checks every file again.
    set_source_files_properties(${srcs} PROPERTIES OBJECT_DEPENDS ${QBK_LAYERS_JSON})
  endif()
  set_property(GLOBAL APPEND PROPERTY QBK_UNIT_TARGETS qbk_${name})
  set_property(GLOBAL APPEND PROPERTY QBK_UNITS ${name})
  set_property(GLOBAL PROPERTY QBK_UNIT_${name}_FOLDERS ${U_FOLDERS})
  set_property(GLOBAL PROPERTY QBK_UNIT_${name}_USES ${U_USES})
  set_property(GLOBAL PROPERTY QBK_UNIT_${name}_OS ${U_OS_HEADERS})
endfunction()

# The headers every unit may see besides our own: the C library's (the
# files of its Debian packages), the C++ library's and the compiler's own,
# fmt and nlohmann/json.
function(qbk_plain_headers prefixes_var files_var)
  set(prefixes)
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(NOT dir STREQUAL "/usr/include" AND NOT dir STREQUAL "/usr/local/include"
       AND NOT dir STREQUAL "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")
      list(APPEND prefixes ${dir})
    endif()
  endforeach()
  find_path(QBK_NLOHMANN_INCLUDE nlohmann/json.hpp)
  find_path(QBK_FMT_INCLUDE fmt/format.h)
  list(APPEND prefixes ${QBK_NLOHMANN_INCLUDE}/nlohmann ${QBK_FMT_INCLUDE}/fmt)
  execute_process(COMMAND dpkg-query -L libc6-dev linux-libc-dev
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The layer check needs the file lists of libc6-dev and linux-libc-dev "
      "(dpkg-query); configure with -DQBK_LAYER_CHECK=OFF on a system without them.")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(files)
  foreach(line ${lines})
    if(line MATCHES "^/usr/include/.*\\.h$")
      list(APPEND files ${line})
    endif()
  endforeach()
  set(${prefixes_var} ${prefixes} PARENT_SCOPE)
  set(${files_var} ${files} PARENT_SCOPE)
endfunction()

function(qbk_json_list out)
  set(items)
  foreach(item ${ARGN})
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(qbk_units_done)
  get_property(units GLOBAL PROPERTY QBK_UNITS)
  set(declared)
  set(entries)
  foreach(unit ${units})
    get_property(folders GLOBAL PROPERTY QBK_UNIT_${unit}_FOLDERS)
    get_property(uses GLOBAL PROPERTY QBK_UNIT_${unit}_USES)
    get_property(os GLOBAL PROPERTY QBK_UNIT_${unit}_OS)
    list(APPEND declared ${folders})
    qbk_json_list(folders_json ${folders})
    qbk_json_list(uses_json ${uses})
    if(os)
      set(os_json true)
    else()
      set(os_json false)
    endif()
    list(APPEND entries
      "    {\"name\": \"${unit}\", \"folders\": ${folders_json}, \"uses\": ${uses_json}, \"os_headers\": ${os_json}}")
  endforeach()
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${dir} AND NOT dir IN_LIST declared)
      # An empty folder (left behind by a move in a working tree) is nobody's.
      file(GLOB_RECURSE inside ${CMAKE_SOURCE_DIR}/src/${dir}/*)
      if(inside)
        message(FATAL_ERROR "src/${dir} belongs to no unit: declare it with qbk_unit() in CMakeLists.txt")
      endif()
    endif()
  endforeach()
  if(QBK_LAYER_CHECK)
    qbk_plain_headers(prefixes files)
  else()
    set(prefixes)
    set(files)
  endif()
  qbk_json_list(prefixes_json ${prefixes})
  qbk_json_list(files_json ${files})
  qbk_json_list(binary_json ${CMAKE_BINARY_DIR})
  list(JOIN entries ",\n" units_json)
  file(CONFIGURE OUTPUT ${QBK_LAYERS_JSON} CONTENT "{
  \"source_dir\": \"${CMAKE_SOURCE_DIR}\",
  \"binary_dirs\": ${binary_json},
  \"units\": [
${units_json}
  ],
  \"plain_prefixes\": ${prefixes_json},
  \"plain_files\": ${files_json}
}
" @ONLY)
  # A loop in the declared uses fails here, before anything compiles.
  execute_process(COMMAND ${QBK_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/layers.py graph ${QBK_LAYERS_JSON}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${out}")
  endif()
endfunction()
