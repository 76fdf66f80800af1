# Run by cpack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) on the staged files of
# every package, before the packages are made: what Debian's helpers do to a package's
# files.
#   - manual pages compressed (gzip -9n, as dh_compress);
#   - the .comment and .note sections stripped from the programs and libraries (as
#     dh_strip; CPack's strip leaves them);
#   - changelog.Debian.gz and the upstream changelog.gz in each package's doc folder;
#   - the package's lintian overrides (packaging/lintian/PACKAGE), where lintian reads them.
cmake_policy(VERSION 3.25)
find_program(gzip NAMES gzip REQUIRED)
file(GLOB components LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

function(compress file)  # FILE becomes FILE.gz, without name or time stamp (reproducible)
  execute_process(COMMAND ${gzip} -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

foreach(component IN LISTS components)
  if(NOT IS_DIRECTORY "${component}")
    continue()
  endif()
  file(GLOB_RECURSE pages "${component}/*/share/man/man*/*")
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${page}")
      compress("${page}")
    endif()
  endforeach()

  file(GLOB_RECURSE candidates "${component}/*/bin/*" "${component}/*/lib/*.so*")
  foreach(file IN LISTS candidates)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${CPACK_NUVWMS_OBJCOPY} --remove-section=.comment
                              --remove-section=.note "${file}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objcopy ${file} failed")
      endif()
    endif()
  endforeach()

  # The doc folder is the one with the package's copyright file.
  file(GLOB copyrights "${component}/*/share/doc/*/copyright")
  foreach(copyright IN LISTS copyrights)
    get_filename_component(doc "${copyright}" DIRECTORY)
    get_filename_component(package "${doc}" NAME)
    configure_file("${CPACK_NUVWMS_CHANGELOG_DEBIAN}" "${doc}/changelog.Debian" COPYONLY)
    configure_file("${CPACK_NUVWMS_CHANGELOG}" "${doc}/changelog" COPYONLY)
    compress("${doc}/changelog.Debian")
    compress("${doc}/changelog")
    if(EXISTS "${CPACK_NUVWMS_LINTIAN_OVERRIDES}/${package}")
      get_filename_component(share "${doc}/../.." ABSOLUTE)
      file(MAKE_DIRECTORY "${share}/lintian/overrides")
      configure_file("${CPACK_NUVWMS_LINTIAN_OVERRIDES}/${package}"
                     "${share}/lintian/overrides/${package}" COPYONLY)
    endif()
  endforeach()
endforeach()
