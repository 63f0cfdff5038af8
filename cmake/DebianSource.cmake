# Which Debian source package, of which version, a -dev package on this machine was
# built from: the Windows build compiles that same source (SQLite, cpp-httplib).
#   vavi_debian_source(<dev package> <package variable> <version variable>)
function(vavi_debian_source dev package_var version_var)
  execute_process(
    COMMAND dpkg-query -W "-f=\${source:Package}\t\${source:Version}" ${dev}
    OUTPUT_VARIABLE _source
    RESULT_VARIABLE _found
    ERROR_QUIET)
  if(NOT _found EQUAL 0 OR NOT _source MATCHES "^([^\t]+)\t(.+)$")
    message(FATAL_ERROR "${dev} is not installed: its version chooses the source the Windows build "
                        "compiles (scripts/install-deps.sh installs it)")
  endif()
  set(${package_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${version_var} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
