# Position-independent twins of the static libraries, for the shared library and the Python
# module. The programs keep linking the originals, whose code is built for executables only
# (position-independent code measured about 5 % slower on a whole press).
#
# strokecut_position_independent_twins(TARGET...): for each static library TARGET, a library
# TARGET_pic of the same sources, each with the source properties its own folder gives it
# (-ffp-contract=off and the like, which keep the bits), the same compile settings, and links
# to the twins of the libraries it links to.
function(strokecut_position_independent_twins)
  set(twinned ${ARGN})
  foreach(target ${twinned})
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    set(absolute_sources)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE absolute)
      list(APPEND absolute_sources ${absolute})
      foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
        get_source_file_property(value ${absolute} DIRECTORY ${folder} ${property})
        if(value)
          set_source_files_properties(${absolute} PROPERTIES ${property} "${value}")
        endif()
      endforeach()
    endforeach()
    set(twin ${target}_pic)
    add_library(${twin} STATIC ${absolute_sources})
    set_target_properties(${twin} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                     INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS
                     INTERFACE_COMPILE_OPTIONS)
      get_target_property(value ${target} ${property})
      if(value)
        set_target_properties(${twin} PROPERTIES ${property} "${value}")
      endif()
    endforeach()
    # Calls between the libraries stay direct, as in an executable.
    target_compile_options(${twin} PRIVATE -fno-semantic-interposition)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${target} ${property})
      if(NOT libraries)
        continue()
      endif()
      set(mapped)
      foreach(library ${libraries})
        foreach(other ${twinned})
          if(library MATCHES "^(\\$<LINK_ONLY:)?${other}(>)?$")
            string(REPLACE "${other}" "${other}_pic" library "${library}")
            break()
          endif()
        endforeach()
        list(APPEND mapped "${library}")
      endforeach()
      set_target_properties(${twin} PROPERTIES ${property} "${mapped}")
    endforeach()
  endforeach()
endfunction()
