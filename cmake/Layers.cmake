# SPDX-License-Identifier: MIT
# The folders are layers, and a target may link only the layers below its own:
#   core < image, files < grid < job < window < cli, ui/qt, ui/win
# (image and files sit side by side and do not link each other; grid needs no files; the
# two shells, ui/qt and ui/win, are siblings and do not link each other). tramelka_layer() names a target's folder;
# tramelka_check_layers(), called once every target exists, fails the configure step when
# a link points sideways or up. tests/layout checks the same rule on the #include lines.
set_property(GLOBAL PROPERTY TRAMELKA_LAYER_TARGETS "")
set(TRAMELKA_LAYER_RANK_core 0)
set(TRAMELKA_LAYER_RANK_image 1)
set(TRAMELKA_LAYER_RANK_files 1)
set(TRAMELKA_LAYER_RANK_grid 2)
set(TRAMELKA_LAYER_RANK_job 3)
set(TRAMELKA_LAYER_RANK_window 4)
set(TRAMELKA_LAYER_RANK_cli 5)
set(TRAMELKA_LAYER_RANK_ui/qt 5)
set(TRAMELKA_LAYER_RANK_ui/win 5)

function(tramelka_layer target layer)
  if(NOT DEFINED TRAMELKA_LAYER_RANK_${layer})
    message(FATAL_ERROR "tramelka_layer: unknown layer '${layer}' for ${target}")
  endif()
  set_property(TARGET ${target} PROPERTY TRAMELKA_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY TRAMELKA_LAYER_TARGETS ${target})
endfunction()

function(tramelka_check_layers)
  get_property(targets GLOBAL PROPERTY TRAMELKA_LAYER_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} TRAMELKA_LAYER)
    set(rank ${TRAMELKA_LAYER_RANK_${layer}})
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS links interface_links)
      if(NOT TARGET "${dep}")
        continue()
      endif()
      get_target_property(dep_layer ${dep} TRAMELKA_LAYER)
      if(NOT dep_layer)
        continue()
      endif()
      if(NOT TRAMELKA_LAYER_RANK_${dep_layer} LESS rank)
        message(FATAL_ERROR "${target} (${layer}/) links ${dep} (${dep_layer}/): "
                            "a layer links only the layers below it")
      endif()
    endforeach()
  endforeach()
endfunction()
