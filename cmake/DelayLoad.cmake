# qv_delay_load(TARGET dll...): the named Windows system libraries are loaded when one of their
# functions is first called rather than when the program starts. For each, a delay-import library
# with the name of the usual import library is made from that library's export list, and the
# folder holding them is searched first by everything that links TARGET. mingw-w64's own runtime
# brings the loader (__delayLoadHelper2).
function(qv_delay_load target)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool found for the delay-import libraries")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  file(MAKE_DIRECTORY ${dir})
  foreach(dll IN LISTS ARGN)
    find_library(QV_IMPLIB_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
    set(implib ${QV_IMPLIB_${dll}})
    set(out ${dir}/lib${dll}.a)
    if(EXISTS ${out} AND NOT ${implib} IS_NEWER_THAN ${out})
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_NM} ${implib} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    if(NOT imports)
      message(FATAL_ERROR "no functions found in ${implib}")
    endif()
    list(JOIN imports "\n" exports)
    file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${dll}.def --dllname ${dll}.dll
                            --output-delaylib ${out}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  target_link_directories(${target} BEFORE INTERFACE ${dir})
endfunction()
