# The plug-in: shared code (static library "Sorvane", linked by the tests) and the VST3 bundle.
set(SORVANE_UPDATE_URL "https://updates.obrenta-audio.com/sorvane/raw/versions.json"
    CACHE STRING "Built-in address of the update feed")

juce_add_plugin(Sorvane
    PRODUCT_NAME "Sorvane"
    PLUGIN_NAME "Sorvane"
    COMPANY_NAME "Obrenta Audio"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Tvrn
    PLUGIN_CODE Srvn
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Dynamics
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB SORVANE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/tovrin/*.cpp
    ${PROJECT_SOURCE_DIR}/compat/*.cpp)
target_sources(Sorvane PRIVATE ${SORVANE_SOURCES})
sorvane_enable_warnings(${SORVANE_SOURCES})
sorvane_exact_floating_point(Sorvane Sorvane_VST3)

target_include_directories(Sorvane PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(Sorvane PUBLIC
    ${SORVANE_JUCE_DEFINITIONS}
    JUCE_USE_CURL=1
    SORVANE_UPDATE_URL="${SORVANE_UPDATE_URL}")

if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/Fonts.cmake)
    include(${PROJECT_SOURCE_DIR}/cmake/Fonts.cmake)
endif()

# The strict readers in front of JUCE's parsers for outside text.
find_package(expat 2.5 CONFIG REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)

target_link_libraries(Sorvane
    PRIVATE
        expat::expat
        nlohmann_json::nlohmann_json
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)

set(SORVANE_VST3_BUNDLE "${CMAKE_BINARY_DIR}/Sorvane_artefacts/${CMAKE_BUILD_TYPE}/VST3/Sorvane.vst3")

# The VST3 wrapper compiled from a patched copy that checks JUCE's private trailer first.
include(${PROJECT_SOURCE_DIR}/cmake/PatchedVst3Client.cmake)
