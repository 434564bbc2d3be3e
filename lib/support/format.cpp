/*
 * Turns printf-style texts and tagged values into strings without handing the caller's format to
 * snprintf. Each conversion is parsed into a Directive, its kind is compared with the tag of the
 * next value, and a new format holding just that conversion is built for snprintf. At the first
 * mismatch format_values throws away the partial result and makes a second pass that drops the
 * conversions. scan_format runs the same parser without values, so a check of a text and its later
 * formatting agree on what a conversion is.
 */
#include "format.h"

#include <cstdio>
#include <cstring>

namespace {

// Widths and precisions beyond this come only from a damaged text.
constexpr long MAX_FIELD = 4096;

// One parsed conversion. width and precision hold only digits written in the format; when the
// matching star flag is set, the field stays -1 and the number must be taken from the values.
struct Directive {
    char flags[8];
    size_t flag_count;
    bool width_star;
    long width;  // -1 when absent
    bool precision_star;
    long precision;  // -1 when absent
    int length_bits;  // width the original platform gave this length modifier
    char conversion;
    size_t end;  // index just past the conversion
};

// Parses the conversion whose '%' is at format[start]. False for anything
// that is not a complete, known conversion (and for %n).
bool parse_directive(std::string_view format, size_t start, Directive& s)
{
    size_t i = start + 1;
    s = Directive{};
    s.width = -1;
    s.precision = -1;
    s.length_bits = 32;
    // strchr also finds the terminating NUL of its list, so a NUL inside the format has to be
    // ruled out separately.
    while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0') {
        // Flags after the seventh are passed over but not stored, which keeps the last byte of the
        // array zero.
        if (s.flag_count < sizeof s.flags - 1)
            s.flags[s.flag_count++] = format[i];
        ++i;
    }
    if (i < format.size() && format[i] == '*') {
        s.width_star = true;
        ++i;
    } else {
        long w = 0;
        bool any = false;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            w = w * 10 + (format[i] - '0');
            // Testing after each digit stops w at 40969 at most (4096 * 10 + 9), so a long run of
            // digits cannot overflow it.
            if (w > MAX_FIELD)
                return false;
            any = true;
            ++i;
        }
        if (any)
            s.width = w;
    }
    if (i < format.size() && format[i] == '.') {
        ++i;
        if (i < format.size() && format[i] == '*') {
            s.precision_star = true;
            ++i;
        } else {
            long p = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                p = p * 10 + (format[i] - '0');
                if (p > MAX_FIELD)
                    return false;
                ++i;
            }
            // A '.' without digits means precision 0, as in printf, and must stay distinct from
            // -1: "%.f" shows no decimals while "%f" shows six.
            s.precision = p;
        }
    }
    // Length modifiers say nothing about the value here: the value's own type
    // does. They matter only for the width at which a negative value shows
    // under an unsigned conversion (int and long were both 32 bits).
    if (i + 1 < format.size() && format[i] == 'h' && format[i + 1] == 'h') {
        s.length_bits = 8;
        i += 2;
    } else if (i + 1 < format.size() && format[i] == 'l' && format[i + 1] == 'l') {
        s.length_bits = 64;
        i += 2;
    } else if (i < format.size() && format[i] == 'h') {
        s.length_bits = 16;
        ++i;
    } else if (i < format.size() && std::strchr("lLqjzt", format[i]) && format[i] != '\0') {
        s.length_bits = (format[i] == 'l' || format[i] == 'L') ? 32 : 64;
        ++i;
    }
    if (i >= format.size())
        return false;
    char c = format[i];
    // 'n' is missing from this list, and that is what refuses %n for every caller. The NUL test is
    // needed for the same strchr reason as above.
    if (c == '\0' || !std::strchr("diouxXcsfFeEgGaAp%", c))
        return false;
    s.conversion = c;
    s.end = i + 1;
    return true;
}

// Expects a conversion that parse_directive accepted. Whatever is not listed counts as floating,
// so callers must deal with '%' first.
ConversionKind kind_of(char conversion)
{
    switch (conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        return ConversionKind::Integer;
    case 'c':
        return ConversionKind::Character;
    case 's':
        return ConversionKind::Text;
    case 'p':
        return ConversionKind::Pointer;
    default:
        return ConversionKind::Floating;
    }
}

// Decides whether the union member that the conversion will read is the one that was set.
// Signedness may differ, since the formatting step handles both, but an integer is refused for %f
// because its bits would be read as a double. A text may be shown as a pointer.
bool fits(ConversionKind want, const FormatArg& a)
{
    switch (want) {
    case ConversionKind::Integer:
    case ConversionKind::Character:
        return a.kind == FormatKind::Integer || a.kind == FormatKind::Unsigned;
    case ConversionKind::Floating:
        return a.kind == FormatKind::Floating;
    case ConversionKind::Text:
        return a.kind == FormatKind::Text;
    case ConversionKind::Pointer:
        return a.kind == FormatKind::Pointer || a.kind == FormatKind::Text;
    }
    return false;
}

// Takes the next value as a '*' width or precision. It advances next even when the value is then
// refused, which does no harm because the caller gives up on the whole format.
bool star_value(const FormatArg* args, size_t nargs, size_t& next, long& value)
{
    if (next >= nargs)
        return false;
    const FormatArg& a = args[next++];
    if (a.kind == FormatKind::Integer)
        value = static_cast<long>(a.i);
    else if (a.kind == FormatKind::Unsigned)
        value = a.u > static_cast<uint64_t>(MAX_FIELD) ? MAX_FIELD + 1 : static_cast<long>(a.u);
    else
        return false;
    return value >= -MAX_FIELD && value <= MAX_FIELD;
}

// printf_form must hold exactly one conversion matching the type of value. Results up to 127
// characters come from the stack buffer; at 128 the NUL no longer fits, so the text is formatted
// again into a string of n + 1 bytes. An error from snprintf appends nothing.
void append_printf(std::string& out, const char* printf_form, auto value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, printf_form, value);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), printf_form, value);
    out.append(big.data(), static_cast<size_t>(n));
}

// The text with every conversion taken out, for a format that does not fit.
void strip_conversions(std::string& out, std::string_view format)
{
    out.clear();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A broken conversion is kept as plain text: nothing reads a value for it.
        Directive s;
        if (!parse_directive(format, i, s)) {
            // Only the '%' is consumed here, so the characters after it are copied by later
            // rounds: "a%n" stays "a%n", while "a%db" becomes "ab".
            out += '%';
            continue;
        }
        if (s.conversion == '%')
            out += '%';
        i = s.end - 1;
    }
}

// Appends to out as it goes, so after false out holds a partial text that the caller must discard.
// Values left over when the format ends are ignored.
bool format_checked(std::string& out, std::string_view format, const FormatArg* args, size_t nargs)
{
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        Directive s;
        if (!parse_directive(format, i, s))
            return false;
        // Points at the conversion character, and the loop's ++i then steps past it. This must
        // come before the '%' case continues.
        i = s.end - 1;
        if (s.conversion == '%') {
            out += '%';
            continue;
        }
        long width = s.width, precision = s.precision;
        // Values are consumed in printf's order: "%*.*f" takes the width, then the precision, then
        // the number.
        if (s.width_star && !star_value(args, nargs, next, width))
            return false;
        if (s.precision_star && !star_value(args, nargs, next, precision))
            return false;
        if (next >= nargs)
            return false;
        const FormatArg& a = args[next++];
        ConversionKind kind = kind_of(s.conversion);
        if (!fits(kind, a))
            return false;

        // The format is rebuilt from checked parts. The length modifier is left out, because the
        // value's stored type decides how it is passed.
        std::string printf_form = "%";
        printf_form.append(s.flags, s.flag_count);
        if (s.width_star || s.width >= 0) {
            // A negative '*' width means left-justify: width -6 with the value 42 gives "%-6lld"
            // and prints 42 followed by four spaces.
            if (width < 0) {
                printf_form += '-';
                width = -width;
            }
            printf_form += std::to_string(width);
        }
        if (s.precision_star || s.precision >= 0) {
            // A negative '*' precision counts as no precision at all, so nothing is added for it.
            if (precision >= 0)
                printf_form += '.' + std::to_string(precision);
        }
        switch (kind) {
        case ConversionKind::Integer: {
            bool is_signed_conv = s.conversion == 'd' || s.conversion == 'i';
            if (is_signed_conv) {
                printf_form += "ll";
                printf_form += s.conversion;
                long long v = a.kind == FormatKind::Integer ? static_cast<long long>(a.i)
                                                            : static_cast<long long>(a.u);
                // A value above INT64_MAX would show as negative under %lld, so the last character
                // of the form is switched to 'u'.
                if (a.kind == FormatKind::Unsigned && a.u > static_cast<uint64_t>(INT64_MAX)) {
                    printf_form.back() = 'u';
                    append_printf(out, printf_form.c_str(), static_cast<unsigned long long>(a.u));
                } else {
                    append_printf(out, printf_form.c_str(), v);
                }
            } else {
                uint64_t v = a.kind == FormatKind::Unsigned ? a.u : static_cast<uint64_t>(a.i);
                // Sign extension to 64 bits would show -1 under %x as sixteen f's. The mask cuts
                // it to the modifier's width: eight f's for %x, two for %hhx. At 64 bits the shift
                // would be undefined, hence the test.
                if (a.kind == FormatKind::Integer && a.i < 0 && s.length_bits < 64)
                    v &= (uint64_t{1} << s.length_bits) - 1;
                printf_form += "ll";
                printf_form += s.conversion;
                append_printf(out, printf_form.c_str(), static_cast<unsigned long long>(v));
            }
            break;
        }
        case ConversionKind::Character: {
            printf_form += 'c';
            int v = a.kind == FormatKind::Integer ? static_cast<int>(a.i) : static_cast<int>(a.u);
            // Reduced to one byte, so 321 prints as character 65, 'A'.
            append_printf(out, printf_form.c_str(), static_cast<int>(static_cast<unsigned char>(v)));
            break;
        }
        case ConversionKind::Floating:
            printf_form += s.conversion;
            append_printf(out, printf_form.c_str(), a.f);
            break;
        case ConversionKind::Text:
            printf_form += 's';
            // Passing a null pointer to %s is undefined, so a fixed text stands in for it.
            append_printf(out, printf_form.c_str(), a.s ? a.s : "(null)");
            break;
        case ConversionKind::Pointer:
            printf_form += 'p';
            append_printf(out, printf_form.c_str(), a.kind == FormatKind::Text ? static_cast<const void*>(a.s) : a.p);
            break;
        }
    }
    return true;
}

} // namespace

bool scan_format(std::string_view format, ConversionKind* kinds, size_t room, size_t* count)
{
    size_t n = 0;
    // Goes on counting when kinds is full, so count tells how many entries would have been needed.
    // When the format itself is bad, count is left untouched.
    auto push = [&](ConversionKind k) {
        if (n < room)
            kinds[n] = k;
        ++n;
    };
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        Directive s;
        if (!parse_directive(format, i, s))
            return false;
        i = s.end - 1;
        if (s.conversion == '%')
            continue;
        if (s.width_star)
            push(ConversionKind::Integer);
        if (s.precision_star)
            push(ConversionKind::Integer);
        push(kind_of(s.conversion));
    }
    *count = n;
    return n <= room;
}

bool format_values(std::string& out, const char* format, const FormatArg* args, size_t nargs)
{
    // Because out is cleared first, no text value may point into out's own storage. A null format
    // acts as an empty one and succeeds with an empty result.
    out.clear();
    std::string_view text = format ? std::string_view(format) : std::string_view();
    if (format_checked(out, text, args, nargs))
        return true;
    strip_conversions(out, text);
    return false;
}

// With size 8 and a text of ten characters, seven are copied and 7 is returned; unlike snprintf,
// it does not report the length that was wanted. With size 0 the buffer is not touched, so it may
// be null.
size_t copy_bounded(char* buffer, size_t size, std::string_view text)
{
    if (size == 0)
        return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}
