# The generated application configuration under the update settings of a
# build: the endpoint is the host (trailing "/" cut) and the fixed path, and
# updates count as configured only with both a host and a key.
# Run as: cmake -DGENERATOR=... -DCONFIG=... -DWORK=... -P config_generation_test.cmake
set(out "${WORK}/app_config.hpp")
set(failures 0)

function(expect_config host key endpoint configured)
  file(REMOVE "${out}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DIN=${CONFIG} -DOUT=${out} "-DUPDATE_HOST=${host}" "-DUPDATE_PUBLIC_KEY=${key}" -P ${GENERATOR}
    RESULT_VARIABLE status)
  file(READ "${out}" text)
  set(want_endpoint "inline constexpr std::string_view kUpdaterEndpoint = \"${endpoint}\";")
  set(want_key "inline constexpr std::string_view kUpdaterPublicKey = \"${key}\";")
  set(want_flag "inline constexpr bool kUpdatesConfigured = ${configured};")
  foreach(want IN ITEMS "${want_endpoint}" "${want_key}" "${want_flag}")
    string(FIND "${text}" "${want}" at)
    if(NOT status EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "host '${host}', key '${key}': missing ${want}")
      math(EXPR failures "${failures} + 1")
      set(failures ${failures} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(path "/updates/{{target}}/{{current_version}}")
expect_config("" "" "" "false")
expect_config("https://updates.example.com" "" "https://updates.example.com${path}" "false")
expect_config("" "RWQkey+/=" "" "false")
expect_config("https://updates.example.com/" "RWQkey+/=" "https://updates.example.com${path}" "true")
expect_config("updates.example.com" "RWQkey+/=" "https://updates.example.com${path}" "true")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} expectation(s) failed")
endif()
