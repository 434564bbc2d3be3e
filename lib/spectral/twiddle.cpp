/*
 * Builds a twiddle table at the first request for a size and keeps it in a linked list, so that
 * later requests for that size get the same pointer without recomputing.
 */
#include "twiddle.h"

#include <cmath>
#include <cstddef>

#include "errors.h"

TwiddleNode* twiddle_cache = nullptr;

const Complex* find_twiddle_table(int32_t n)
{
    for (TwiddleNode* node = twiddle_cache; node; node = node->next)
        if (node->size == n)
            return node->table;
    return nullptr;
}

const Complex* get_twiddle_table(Complex* buffer, int32_t n)
{
    if (const Complex* cached = find_twiddle_table(n))
        return cached;
    // The step is narrowed to a float before the angles are formed from it.
    auto step = static_cast<float>(static_cast<double>(SPECTRAL_TWO_PI) / static_cast<double>(n));
    // A negative n must not reach the conversion to size_t, where it would become a huge size.
    size_t bytes = n > 0 ? static_cast<size_t>(n) * sizeof(Complex) : 0;
    auto* table = static_cast<Complex*>(allocate(bytes));
    for (int32_t i = 0; i < n; i++) {
        double angle = static_cast<double>(i) * static_cast<double>(step);
        table[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
    }
    if (buffer)
        for (int32_t i = 0; i < n; i++)
            buffer[i] = table[i];
    auto* node = static_cast<TwiddleNode*>(allocate(sizeof(TwiddleNode)));
    *node = {twiddle_cache, n, table};
    // The new node already points to the old head, so moving the head keeps the older tables
    // reachable.
    twiddle_cache = node;
    return table;
}
