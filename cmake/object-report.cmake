# Where the build keeps an object's report (fresh-reports.sh names it so): in the report folder,
# at the object's path in the build, less .o (.obj), then the kind.
#   escape_object_report(<out> <report dir> <build dir> <object> <kind>)
function(escape_object_report out report_dir build_dir object kind)
  file(RELATIVE_PATH relative "${build_dir}" "${object}")
  if(relative MATCHES "^\\.\\./")
    message(FATAL_ERROR "${object}: not an object of the build in ${build_dir}")
  endif()
  string(REGEX REPLACE "\\.o(bj)?$" "" relative "${relative}")
  set(${out} "${report_dir}/${relative}.${kind}" PARENT_SCOPE)
endfunction()
