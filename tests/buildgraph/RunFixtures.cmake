# Configures the fixture project once per case and checks what the build-graph checks said.
# Arguments: CHECKS (the module), FIXTURE (the project), WORK (a scratch folder), GENERATOR.

# Per case: whether the configuration must fail, and patterns that its output must hold.
set(cases sound shared_source cycle private_cycle)
set(sound_fails OFF)
set(shared_source_fails ON)
set(shared_source_expect "Sources compiled into two targets" "\n  [^\n]*/base\\.cpp: base and copy\n")
set(cycle_fails ON)
set(cycle_expect "cycle:[ \n]+(base -> middle -> base|middle -> base -> middle)\n")
set(private_cycle_fails ON)
set(private_cycle_expect
    "cycle:[ \n]+(base -> facade -> middle -> base|facade -> middle -> base -> facade|middle -> base -> facade -> middle)\n")

set(failures "")
foreach(name IN LISTS cases)
    file(REMOVE_RECURSE ${WORK}/${name})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK}/${name} -G ${GENERATOR}
                -DCASE=${name} -DCHECKS=${CHECKS}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(${name}_fails AND result EQUAL 0)
        string(APPEND failures "\n${name}: configured although the graph is faulty")
    elseif(NOT ${name}_fails AND NOT result EQUAL 0)
        string(APPEND failures "\n${name}: refused a sound graph:\n${output}")
    endif()
    foreach(pattern IN LISTS ${name}_expect)
        if(NOT output MATCHES "${pattern}")
            string(APPEND failures "\n${name}: no match for '${pattern}' in:\n${output}")
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "Build-graph checks:${failures}")
endif()
