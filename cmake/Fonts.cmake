# The four Readex Pro weights, stored byte for byte in the plug-in. tools/fetch-fonts.sh puts them in
# resources/fonts/; they are never fetched at build or run time.
set(SORVANE_FONT_FILES
    ${PROJECT_SOURCE_DIR}/resources/fonts/ReadexPro-ExtraLight.ttf
    ${PROJECT_SOURCE_DIR}/resources/fonts/ReadexPro-Light.ttf
    ${PROJECT_SOURCE_DIR}/resources/fonts/ReadexPro-Regular.ttf
    ${PROJECT_SOURCE_DIR}/resources/fonts/ReadexPro-Medium.ttf)

foreach(font_file IN LISTS SORVANE_FONT_FILES)
    if(NOT EXISTS ${font_file})
        message(FATAL_ERROR "Missing ${font_file}: run tools/fetch-fonts.sh first")
    endif()
endforeach()

# JUCE regenerates the data only when its file list is rewritten, which configuring does: so a changed
# font file re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SORVANE_FONT_FILES})

juce_add_binary_data(SorvaneFonts
    NAMESPACE SorvaneFonts
    HEADER_NAME SorvaneFonts.h
    SOURCES ${SORVANE_FONT_FILES})
set_target_properties(SorvaneFonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
sorvane_exact_floating_point(SorvaneFonts)

target_link_libraries(Sorvane PRIVATE SorvaneFonts)
