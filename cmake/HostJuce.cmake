# A second copy of JUCE with VST3 hosting on, compiled once and shared by the test host, the host
# tests and the benchmark: they load the built bundle as a DAW does, so none of them may carry the
# plug-in's own copy of JUCE.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
add_library(SorvaneHostJuce STATIC)
target_link_libraries(SorvaneHostJuce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        PNG::PNG
        JPEG::JPEG)
target_compile_definitions(SorvaneHostJuce PUBLIC
    ${SORVANE_JUCE_DEFINITIONS}
    JUCE_USE_CURL=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_compile_definitions(SorvaneHostJuce INTERFACE
    $<TARGET_PROPERTY:SorvaneHostJuce,COMPILE_DEFINITIONS>)
target_include_directories(SorvaneHostJuce INTERFACE
    $<TARGET_PROPERTY:SorvaneHostJuce,INCLUDE_DIRECTORIES>)
set_target_properties(SorvaneHostJuce PROPERTIES POSITION_INDEPENDENT_CODE ON)
