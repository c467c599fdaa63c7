# One definition of every type: qsfx and qsfx_tests built again with
# link-time optimisation in build/odr (unoptimised, to keep it cheap), where
# GCC compares the types of all translation units at the link and a name
# defined two ways stops the build. Run as `cmake -DSOURCE=... -P odr_check.cmake`.
set(ODR_BUILD ${SOURCE}/build/odr)
set(ODR_FLAGS "-flto=auto -Wodr -Werror=odr")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${ODR_BUILD} -DCMAKE_BUILD_TYPE=Debug
          -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS=${ODR_FLAGS}
          -DCMAKE_EXE_LINKER_FLAGS=${ODR_FLAGS} -DPython3_EXECUTABLE=${PYTHON}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring ${ODR_BUILD} failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${ODR_BUILD} -j 2 --target qsfx qsfx_tests
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the link-time build in ${ODR_BUILD} failed: a type defined two ways "
                      "(One Definition Rule) or a compile error, see above")
endif()
