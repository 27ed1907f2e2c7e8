# cmake -DFILE=<ELF file> -DRPATH=<search path> -P set_rpath.cmake
# Replaces the file's run-time search path (it must hold one at least as long).
file(RPATH_SET FILE ${FILE} NEW_RPATH ${RPATH})
