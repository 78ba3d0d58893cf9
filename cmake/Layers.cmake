# The layers of docs/architecture.md, held by the compiler as well as by the
# layer check: a source file finds the project's headers only through the
# include root of its own folder, a folder of the build tree
# (layers/<folder with "." for "/">) that holds symbolic links to the
# folders and headers that the table of scripts/check-layers.py lets that
# folder see. An include the table forbids then does not compile. Nothing is
# copied; the roots are made anew at every configure, from the one table.

find_program(AMBREL_LAYERS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT AMBREL_LAYERS_PYTHON)
  message(FATAL_ERROR "/usr/bin/python3 not found: install python3 (scripts/setup.sh)")
endif()
execute_process(
  COMMAND ${AMBREL_LAYERS_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py --include-roots
  OUTPUT_VARIABLE ambrel_layer_table
  ERROR_VARIABLE ambrel_layer_error
  RESULT_VARIABLE ambrel_layer_result)
if(NOT ambrel_layer_result EQUAL 0)
  message(FATAL_ERROR "scripts/check-layers.py --include-roots failed: ${ambrel_layer_error}")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/check-layers.py)

set(AMBREL_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
# The roots hold links only: removing them leaves the linked sources alone,
# and no link of an older table survives.
file(REMOVE_RECURSE ${AMBREL_LAYER_ROOTS})
set(AMBREL_LAYER_FOLDERS "")
string(REPLACE "\n" ";" ambrel_layer_lines "${ambrel_layer_table}")
foreach(line IN LISTS ambrel_layer_lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 folder)
  list(GET fields 1 name)
  list(GET fields 2 path)
  string(REPLACE "/" "." root_name "${folder}")
  set(link ${AMBREL_LAYER_ROOTS}/${root_name}/${name})
  get_filename_component(link_parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${link} SYMBOLIC)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${path})
    # A single header's own includes are part of the root: read again when it changes.
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${path})
  endif()
  list(APPEND AMBREL_LAYER_FOLDERS ${folder})
endforeach()
list(REMOVE_DUPLICATES AMBREL_LAYER_FOLDERS)

# ambrel_layer_includes(): gives every C and C++ source of every target of
# the build the include root of the folder it lies in; called once, deferred
# to the end of the top CMakeLists.txt, when every target holds all its
# sources. A source of a folder the table does not know stops the configure;
# sources outside the tree (GoogleTest's, generated ones) get no root.
function(ambrel_layer_includes)
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      ambrel_layer_target_includes(${target})
    endforeach()
  endwhile()
endfunction()

function(ambrel_layer_target_includes target)
  get_target_property(sources ${target} SOURCES)
  if(NOT sources)
    return()
  endif()
  get_target_property(target_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(c|cpp)$")
      continue()
    endif()
    get_filename_component(file ${source} ABSOLUTE BASE_DIR ${target_dir})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${file}" NORMALIZE generated)
    if(relative MATCHES "^\\.\\./" OR generated)
      continue()
    endif()
    get_filename_component(folder ${relative} DIRECTORY)
    if(NOT folder IN_LIST AMBREL_LAYER_FOLDERS)
      message(FATAL_ERROR "${relative} (target ${target}): the folder ${folder}/ is not in the layer "
                          "table of scripts/check-layers.py")
    endif()
    string(REPLACE "/" "." root_name "${folder}")
    set_source_files_properties(${file} TARGET_DIRECTORY ${target}
      PROPERTIES INCLUDE_DIRECTORIES ${AMBREL_LAYER_ROOTS}/${root_name})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ambrel_layer_includes)
