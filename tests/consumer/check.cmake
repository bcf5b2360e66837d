# cmake -DUSBMELODRIFT_ROOT=<repo> -DCONSUMER_BUILD=<folder> [-DWARNINGS_AS_ERRORS=ON] -P check.cmake
# Configures, builds and runs the consumer project; fails on any step. No build type:
# the engine is compiled once more here, and only has to build, link and answer. With
# WARNINGS_AS_ERRORS a compiler warning fails the build, the engine's sources included.
if(NOT DEFINED WARNINGS_AS_ERRORS)
  set(WARNINGS_AS_ERRORS OFF)
endif()
foreach(step IN ITEMS configure build run)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${CONSUMER_BUILD} -G Ninja
        -DCMAKE_BUILD_TYPE= -DUSBMELODRIFT_ROOT=${USBMELODRIFT_ROOT}
        -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS})
  elseif(step STREQUAL "build")
    set(command ${CMAKE_COMMAND} --build ${CONSUMER_BUILD} --target consumer)
  else()
    set(command ${CONSUMER_BUILD}/consumer)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "consumer ${step} failed (${result})")
  endif()
endforeach()
