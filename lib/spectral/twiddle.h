// The cache of twiddle tables: for n points, entry i is
// (cos(i*s), -sin(i*s)) with s the float 6.2831855 / n, that is
// e^(-2 pi i i/n) to float precision. Tables live until the program exits.
#pragma once

#include <cstdint>

#include "vectors.h"

struct TwiddleNode {
    TwiddleNode* next; // the older node, null at the end
    int32_t size;      // n of the table
    Complex* table;    // n entries, owned by the cache
};

// Newest node first; at most one node per size.
extern TwiddleNode* twiddle_cache;

// The cached table for n, or null; changes nothing.
const Complex* find_twiddle_table(int32_t n);

// The table for n: the cached one when there is one (buffer is then left as
// it was); else a new table is made and cached, and copied into buffer when
// buffer is not null. The cache keeps its own copy, so the caller's buffer is
// never referred to afterwards. Ends the program with message 989 when
// memory runs out (n of 0 or less included).
const Complex* get_twiddle_table(Complex* buffer, int32_t n);
