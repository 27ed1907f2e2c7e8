# cmake -DOUTPUT=<file.cpp> -DIDL_DIR=<folder> -DTYPES="<Type>;..." -P embed_idl_schema.cmake
# Writes a C++ source that defines, per topic type, the IDL text of that type and of every
# type it uses: each file once, those it includes first, without the #include lines (a
# schema stored in a recording is one self-contained text; readers run no preprocessor).

cmake_minimum_required(VERSION 3.25)

# Appends the text of IDL_DIR/<name> to the variable `out`, after the files it includes.
function(append_idl name)
  if(name IN_LIST emitted)
    return()
  endif()
  set(path ${IDL_DIR}/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "IDL file ${path} not found")
  endif()
  # Read whole: IDL lines end in ";", which a CMake list would split on.
  file(READ ${path} text)
  string(REGEX MATCHALL "#[ \t]*include[ \t]*\"[^\"]+\"" includes "${text}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE ".*\"([^\"]+)\"" "\\1" included "${include}")
    append_idl(${included})
  endforeach()
  string(REGEX REPLACE "#[ \t]*include[ \t]*\"[^\"]+\"[^\n]*\n" "" body "${text}")
  list(APPEND emitted ${name})
  set(emitted ${emitted} PARENT_SCOPE)
  string(APPEND out "${body}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(source "// Generated from the message IDL files by cmake/embed_idl_schema.cmake: do not edit.\n")
string(APPEND source "#include \"schema_idl.hpp\"\n\nnamespace quorvel::recorder {\n")
foreach(type IN LISTS TYPES)
  set(emitted "")
  set(out "")
  append_idl(${type}.idl)
  if(out MATCHES "\\)idl\"")
    message(FATAL_ERROR "${type}.idl holds the raw string delimiter )idl\"")
  endif()
  string(REGEX REPLACE "_$" "" name ${type})
  string(APPEND source "\nconst char* const k${name}Idl = R\"idl(${out})idl\";\n")
endforeach()
string(APPEND source "\n}  // namespace quorvel::recorder\n")
file(WRITE ${OUTPUT}.new "${source}")
# Unchanged text keeps its time stamp, so nothing that uses it is rebuilt.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
