# Runs the scene runner once and checks its output: exactly one line, valid JSON, every
# field present with a value of the right kind. Usage:
#   cmake -DRUNNER=path -DSCENE=name -DSTEPS=n -P check_runner_json.cmake
execute_process(COMMAND ${RUNNER} ${SCENE} ${STEPS}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "runner exited with ${rc}: ${err}")
endif()
string(STRIP "${out}" line)
string(FIND "${line}" "\n" newline)
if(NOT newline EQUAL -1)
  message(FATAL_ERROR "expected one line, got: ${out}")
endif()
string(JSON engine ERROR_VARIABLE bad GET "${line}" engine)
if(bad)
  message(FATAL_ERROR "not JSON: ${line} (${bad})")
endif()
if(NOT engine STREQUAL "halvorn")
  message(FATAL_ERROR "engine is '${engine}'")
endif()

# Fields and the JSON type each must have; NULL marks figures that may be null for the scene.
set(fields
  scene:STRING bodies:NUMBER static_bodies:NUMBER joints:NUMBER steps:NUMBER setup_ms:NUMBER
  step_ms_mean:NUMBER step_ms_median:NUMBER step_ms_max:NUMBER max_penetration:NUMBER
  penetration_source:STRING max_ground_penetration_geom:NUMBER max_joint_error:NULL
  sleeping_at_end:NUMBER first_all_asleep_step:NULL kinetic_energy_end:NUMBER
  max_height_drift:NUMBER fallen_end:NUMBER fallen_through_end:NUMBER checksum:NUMBER
  checksum_hash:STRING
  phase_ms:OBJECT phase_report_ms_mean:NUMBER simulate_allocations:NUMBER peak_rss_kb:NUMBER
  engine_bytes_setup:NUMBER)
foreach(entry ${fields})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 want)
  string(JSON type ERROR_VARIABLE missing TYPE "${line}" ${key})
  if(missing)
    message(FATAL_ERROR "field ${key} missing: ${line}")
  endif()
  if(NOT want STREQUAL "NULL" AND NOT type STREQUAL want)
    message(FATAL_ERROR "field ${key} is ${type}, expected ${want}: ${line}")
  endif()
endforeach()

string(JSON scene GET "${line}" scene)
string(JSON steps GET "${line}" steps)
string(JSON bodies GET "${line}" bodies)
if(NOT scene STREQUAL SCENE OR NOT steps EQUAL STEPS OR NOT bodies EQUAL 3)
  message(FATAL_ERROR "ran ${scene} with ${bodies} bodies for ${steps} steps: ${line}")
endif()
foreach(slot velocity integration joints constraint_sets solver broadphase collision terrain
        terrain_query)
  string(JSON type ERROR_VARIABLE missing TYPE "${line}" phase_ms ${slot})
  if(missing OR NOT type STREQUAL "NUMBER")
    message(FATAL_ERROR "phase time ${slot} missing: ${line}")
  endif()
endforeach()
string(JSON same GET "${line}" phase_run_same_checksum)
if(NOT same STREQUAL "ON" AND NOT same STREQUAL "true")
  message(FATAL_ERROR "the timed and the phase runs differ: ${line}")
endif()
string(JSON fallen GET "${line}" fallen_end)
string(JSON through GET "${line}" fallen_through_end)
if(NOT fallen EQUAL 0 OR NOT through EQUAL 0)
  message(FATAL_ERROR "a body of the standing stack fell: ${line}")
endif()
