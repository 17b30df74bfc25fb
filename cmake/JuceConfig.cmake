# Build settings JUCE 7.0.5 from Debian needs; shared by the plug-in and every JUCE copy of the tests.
set(SORVANE_JUCE_DEFINITIONS
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Makes a consumer compile against a JUCE static library exactly as it was built.
function(sorvane_use_juce_of consumer juce_target)
    target_compile_definitions(${consumer} PRIVATE $<TARGET_PROPERTY:${juce_target},COMPILE_DEFINITIONS>)
    target_include_directories(${consumer} PRIVATE $<TARGET_PROPERTY:${juce_target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${consumer} PRIVATE ${juce_target})
endfunction()
