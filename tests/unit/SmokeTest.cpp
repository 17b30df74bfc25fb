/*
 * Checks that a default-constructed SorvaneProcessor reports the name "Sorvane".
 */
#include "processor/SorvaneProcessor.h"
#include <gtest/gtest.h>

TEST (Smoke, ProcessorConstructs)
{
    SorvaneProcessor p;
    EXPECT_EQ (p.getName(), "Sorvane");
}
