# JUCE 7.0.5's VST3 wrapper trusts the size its private trailer stores and reads the trailer's tree
# recursively, before the plug-in sees the state. The wrapper is private to JUCE and no hook runs
# first, so the plug-in compiles a patched copy: cmake/patches/juce-vst3-private-data.patch makes it
# ask compat::splitComponentState where the parts are. Debian's juce_audio_plugin_client module is
# copied into the build tree whole (the wrapper includes "../utility/..." beside it), patched there,
# and the VST3 wrapper target's sources point into the copy. A patch that no longer applies stops
# the configure step.
find_program(SORVANE_PATCH_PROGRAM patch)
if(NOT SORVANE_PATCH_PROGRAM)
    message(FATAL_ERROR "The VST3 wrapper patch needs 'patch' (tools/setup.sh installs it)")
endif()

set(SORVANE_VST3_PATCH "${PROJECT_SOURCE_DIR}/cmake/patches/juce-vst3-private-data.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORVANE_VST3_PATCH}")

get_target_property(_sorvane_juce_modules juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_sorvane_client_original "${_sorvane_juce_modules}/juce_audio_plugin_client")
set(_sorvane_client_stage "${CMAKE_BINARY_DIR}/juce-vst3-patch/stage")
set(_sorvane_client_copy "${CMAKE_BINARY_DIR}/juce-vst3-patch/juce_audio_plugin_client")
set(_sorvane_wrapper "VST3/juce_VST3_Wrapper.cpp")

if(NOT EXISTS "${_sorvane_client_original}/${_sorvane_wrapper}")
    message(FATAL_ERROR "No ${_sorvane_wrapper} under ${_sorvane_client_original}: cannot patch JUCE's VST3 wrapper")
endif()

# Patched in a fresh stage each time, so that only an exact fit of every hunk passes.
file(REMOVE_RECURSE "${_sorvane_client_stage}")
file(COPY "${_sorvane_client_original}" DESTINATION "${_sorvane_client_stage}")
execute_process(
    COMMAND "${SORVANE_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch -p1
            -i "${SORVANE_VST3_PATCH}"
    WORKING_DIRECTORY "${_sorvane_client_stage}/juce_audio_plugin_client"
    RESULT_VARIABLE _sorvane_patch_result
    OUTPUT_VARIABLE _sorvane_patch_output
    ERROR_VARIABLE _sorvane_patch_output)
if(NOT _sorvane_patch_result EQUAL 0)
    message(FATAL_ERROR "cmake/patches/juce-vst3-private-data.patch no longer applies to "
                        "${_sorvane_client_original}/${_sorvane_wrapper}:\n${_sorvane_patch_output}")
endif()

# Into the copy the build compiles: untouched files keep their times, the wrapper is rewritten only
# when its text changes, so reconfiguring rebuilds nothing.
file(COPY "${_sorvane_client_stage}/juce_audio_plugin_client/" DESTINATION "${_sorvane_client_copy}"
     PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE)
file(COPY_FILE "${_sorvane_client_stage}/juce_audio_plugin_client/${_sorvane_wrapper}"
     "${_sorvane_client_copy}/${_sorvane_wrapper}" ONLY_IF_DIFFERENT)

get_target_property(_sorvane_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
if(NOT "${_sorvane_client_original}/juce_audio_plugin_client_VST3.cpp" IN_LIST _sorvane_vst3_sources)
    message(FATAL_ERROR "juce_audio_plugin_client_VST3 no longer compiles "
                        "${_sorvane_client_original}/juce_audio_plugin_client_VST3.cpp; cannot swap in the patched wrapper")
endif()
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" _sorvane_original_pattern "${_sorvane_client_original}")
list(TRANSFORM _sorvane_vst3_sources REPLACE "^${_sorvane_original_pattern}/" "${_sorvane_client_copy}/")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_sorvane_vst3_sources}")
