// Printf-style formatting of message texts that come from a file anyone can
// replace. The values' C++ types travel with them, every conversion is checked
// against its value, and %n is never honoured; a text that does not fit its
// values is given without its conversions rather than read wild memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

enum class FormatKind : uint8_t { Integer, Unsigned, Floating, Text, Pointer };

struct FormatArg {
    FormatKind kind;
    union {
        int64_t i;
        uint64_t u;
        double f;
        const char* s;
        const void* p;
    };
};

template <typename T>
FormatArg make_format_arg(T value)
{
    FormatArg a{};
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        a.kind = FormatKind::Integer;
        a.i = value ? 1 : 0;
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        a.kind = FormatKind::Integer;
        a.i = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral_v<U>) {
        a.kind = FormatKind::Unsigned;
        a.u = static_cast<uint64_t>(value);
    } else if constexpr (std::is_enum_v<U>) {
        a.kind = FormatKind::Integer;
        a.i = static_cast<int64_t>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = FormatKind::Floating;
        a.f = static_cast<double>(value);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        a.kind = FormatKind::Text;
        a.s = value;
    } else if constexpr (std::is_same_v<U, std::string>) {
        static_assert(!sizeof(U), "pass .c_str(): the formatter keeps no copy");
    } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
        a.kind = FormatKind::Pointer;
        a.p = static_cast<const void*>(value);
    } else {
        static_assert(!sizeof(U), "value type cannot be formatted");
    }
    return a;
}

// The kind of value a conversion takes, for the strings compiler's checks.
enum class ConversionKind : uint8_t { Integer, Floating, Text, Character, Pointer };

// Walks the conversions of a format: returns false for %n, an unknown or
// unfinished conversion. On success kinds[0..*count) lists, in order, the
// values the format consumes ('*' widths count as Integer).
bool scan_format(std::string_view format, ConversionKind* kinds, size_t room, size_t* count);

// The core: formats into out. Returns false (and gives the text without its
// conversions) when the format does not fit the values.
bool format_values(std::string& out, const char* format, const FormatArg* args, size_t nargs);

template <typename... Args>
std::string format_string(const char* format, Args... args)
{
    std::string out;
    if constexpr (sizeof...(Args) == 0) {
        format_values(out, format, nullptr, 0);
    } else {
        const FormatArg list[] = {make_format_arg(args)...};
        format_values(out, format, list, sizeof...(Args));
    }
    return out;
}

// snprintf's counterpart: bounded copy into buffer (always NUL-terminated when
// size > 0, cut at size - 1 characters). Returns the length written.
size_t copy_bounded(char* buffer, size_t size, std::string_view text);

template <typename... Args>
size_t format_into(char* buffer, size_t size, const char* format, Args... args)
{
    return copy_bounded(buffer, size, format_string(format, args...));
}
