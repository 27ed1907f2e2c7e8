# cmake -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -DOUTPUT_DIR=<dir> -DFILES=<file;...> -P strip_build_paths.cmake
# Copies generated files to OUTPUT_DIR (keeping their paths below BINARY_DIR) without the
# source and build folders that the generator wrote into them: in comments, and upper-cased
# in include guards.
foreach(file ${FILES})
  file(READ ${file} text)
  foreach(dir ${BINARY_DIR} ${SOURCE_DIR})
    string(REPLACE "${dir}/" "" text "${text}")
    string(MAKE_C_IDENTIFIER "${dir}/" guard_part)
    string(TOUPPER "${guard_part}" guard_part)
    string(REPLACE "${guard_part}" "_" text "${text}")
  endforeach()
  file(RELATIVE_PATH relative ${BINARY_DIR} ${file})
  file(WRITE ${OUTPUT_DIR}/${relative} "${text}")
endforeach()
