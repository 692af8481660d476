# SPDX-License-Identifier: Apache-2.0
# velmora_build_tree_paths(<target> <NAME> <path> [<NAME> <path> ...])
# Gives the program <target> each <path> (a file or directory of the source or build tree, or a
# generator expression such as $<TARGET_FILE:x>) as the compile definition <NAME>: a string, the
# path relative to the program's own directory, which tests/support/build_tree_path.h turns back
# into an absolute path at run time. No compile command then holds an absolute path of the checkout
# or of the build: the compiler cache rewrites such paths on the command line but not inside a
# definition's value, so a clone elsewhere would compile different text and miss the cache.
function(velmora_build_tree_paths target)
  set(definitions)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    list(APPEND definitions
      "${name}=\"$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()
