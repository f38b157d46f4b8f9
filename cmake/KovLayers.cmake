# The libraries' layers, checked on the targets as configured: each layer's
# targets may link only the layers below it, and the two front ends (the
# desktop's ui/ and app/, the console's console/) never link each other.
# Bottom up; folders on one line share a layer.
set(KOV_LAYERS
  "platform"
  "glyphrun"
  "models"
  "engine"
  "output"
  "ui;console"
  "app")

# Every target `target` reaches through its link libraries (direct and
# interface), into `out`.
function(kov_reached_targets target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:x> and similar wrappers name the target inside.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
      list(APPEND queue ${link})
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(kov_check_layers)
  set(level 0)
  set(folder_levels)
  foreach(layer ${KOV_LAYERS})
    foreach(folder ${layer})
      set(level_of_${folder} ${level})
      # Targets made in a folder's subfolders (platform/desktop) are the folder's.
      set(targets_of_${folder})
      set(dirs ${CMAKE_SOURCE_DIR}/${folder})
      while(dirs)
        list(POP_FRONT dirs dir)
        get_property(made DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND targets_of_${folder} ${made})
        list(APPEND dirs ${subs})
      endwhile()
      foreach(t ${targets_of_${folder}})
        set(folder_of_${t} ${folder})
      endforeach()
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()
  foreach(layer ${KOV_LAYERS})
    foreach(folder ${layer})
      foreach(t ${targets_of_${folder}})
        kov_reached_targets(${t} reached)
        foreach(r ${reached})
          if(NOT DEFINED folder_of_${r})
            continue()  # a third-party or a helper target
          endif()
          set(other ${folder_of_${r}})
          if(other STREQUAL folder)
            continue()
          endif()
          if(NOT level_of_${other} LESS level_of_${folder})
            message(FATAL_ERROR "${t} (${folder}/) links ${r} (${other}/): a library links only the layers below it, and the front ends never each other")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endfunction()
