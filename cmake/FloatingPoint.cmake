# Our own arithmetic is never contracted into fused multiply-adds, whatever instruction set the
# compiler targets (-march=native included): the engine's output stays bit for bit what the reference
# hashes of the tests hold, and the paired filters stay in step. Fused multiply-adds written out as
# intrinsics are unaffected.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(SORVANE_FLOATING_POINT_FLAGS -ffp-contract=off)
else()
    set(SORVANE_FLOATING_POINT_FLAGS)
endif()

# For each of our own targets, next to where it is made. JUCE's module sources that such a target
# compiles (the plug-in's shared code holds them) take the setting with it; the test host's own copy
# of JUCE (SorvaneHostJuce) keeps its settings.
function(sorvane_exact_floating_point)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE ${SORVANE_FLOATING_POINT_FLAGS})
    endforeach()
endfunction()
