// Writes the example soundfile: half a second of a decaying A minor chord,
// 22050 Hz, 16-bit mono WAV. The sines come from a recurrence seeded with a
// cosine series, so the bytes are the same with every maths library.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t RATE = 22050;
constexpr uint32_t FRAMES = RATE / 2;
constexpr double TWO_PI = 6.283185307179586;

double series_cos(double x)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / ((2.0 * k - 1.0) * (2.0 * k));
        sum += term;
    }
    return sum;
}

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_id(std::vector<uint8_t>& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example output.wav\n");
        return 1;
    }
    const double notes[] = {220.0, 261.6255653, 329.6275569};
    std::vector<double> sum(FRAMES, 0.0);
    for (double f : notes) {
        // sin(n w) by the recurrence s[n] = 2 cos(w) s[n-1] - s[n-2].
        double w = TWO_PI * f / RATE;
        double c = series_cos(w), previous = -series_cos(TWO_PI / 4 - w), current = 0.0;
        for (uint32_t n = 0; n < FRAMES; ++n) {
            sum[n] += current;
            double next = 2.0 * c * current - previous;
            previous = current;
            current = next;
        }
    }
    std::vector<uint8_t> b;
    put_id(b, "RIFF");
    put32(b, 36 + FRAMES * 2);
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, RATE);
    put32(b, RATE * 2);
    put16(b, 2);
    put16(b, 16);
    put_id(b, "data");
    put32(b, FRAMES * 2);
    double envelope = 1.0;
    const double decay = 1.0 - 4.0 / RATE;
    for (uint32_t n = 0; n < FRAMES; ++n) {
        double v = 8000.0 * envelope * sum[n];
        envelope *= decay;
        long q = static_cast<long>(v < 0 ? v - 0.5 : v + 0.5);
        put16(b, static_cast<uint32_t>(q));
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(b.data(), 1, b.size(), out) != b.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_example: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
