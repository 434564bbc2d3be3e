// Shared helpers of the spectral tests: the strings database for the
// refusal messages, seeded random data and bitwise float comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "strings_database.h"
#include "vectors.h"

class SpectralDatabase : public testing::Environment {
public:
    void SetUp() override
    {
        char a0[] = "test", a1[] = "-j", a2[] = MORVEL_DB;
        char* argv[] = {a0, a1, a2, nullptr};
        testing::internal::CaptureStderr();
        open_strings_database(3, argv);
        testing::internal::GetCapturedStderr();
    }
};

inline testing::Environment* const spectral_database = testing::AddGlobalTestEnvironment(new SpectralDatabase);

// Fatal stops print on standard output; a death test reads standard error.
inline void stdout_to_stderr()
{
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// A block from the library's allocators, released when the test is done
// with it (the program itself keeps such blocks until it exits).
struct ReleaseBlock {
    void operator()(float* block) const { release_memory(block); }
};
using FloatBlock = std::unique_ptr<float[], ReleaseBlock>;

inline uint32_t float_bits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Same bits, or both NaN.
inline bool same_float(float a, float b)
{
    return float_bits(a) == float_bits(b) || (std::isnan(a) && std::isnan(b));
}

inline std::vector<float> random_floats(size_t count, uint32_t seed, float low = -1.0f, float high = 1.0f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(low, high);
    std::vector<float> values(count);
    for (auto& v : values)
        v = uniform(generator);
    return values;
}
