# Warnings for our own sources only; JUCE's module sources keep their own settings.
set(SORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wconversion-null
    -Wno-unused-parameter -Wno-missing-field-initializers)

function(sorvane_enable_warnings)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${SORVANE_WARNING_FLAGS}")
endfunction()
