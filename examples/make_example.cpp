// Writes the example files: the soundfile, half a second of a decaying A
// minor chord, 22050 Hz, 16-bit mono WAV (.wav); an LPC analysis file of it
// (.lpc); a run-list file of it (.rl). The sines come from a recurrence
// seeded with a cosine series, and the analyses use only the four operations
// and square roots, so the bytes are the same with every maths library.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

// The chord as 16-bit samples.
std::vector<int16_t> chord()
{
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
    std::vector<int16_t> samples;
    double envelope = 1.0;
    const double decay = 1.0 - 4.0 / RATE;
    for (uint32_t n = 0; n < FRAMES; ++n) {
        double v = 8000.0 * envelope * sum[n];
        envelope *= decay;
        samples.push_back(static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5));
    }
    return samples;
}

std::vector<uint8_t> wav_file(const std::vector<int16_t>& samples)
{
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
    for (int16_t v : samples)
        put16(b, static_cast<uint16_t>(v));
    return b;
}

void put_float(std::vector<uint8_t>& b, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(b, bits);
}

// Four decimals, so that the text form's six decimals carry every value
// exactly: all values lie within -1 to 1.
float four_decimals(double v)
{
    return static_cast<float>(std::nearbyint(v * 10000.0) / 10000.0);
}

constexpr int LPC_ORDER = 8;
constexpr uint32_t LPC_FRAME = RATE / 50;  // 20 ms
constexpr uint32_t LPC_HOP = RATE / 100;   // every 10 ms

// Each frame: the RMS of the frame (1.0 is full scale), then the reflection
// coefficients of an order-8 predictor (autocorrelation and Levinson's
// recursion), each below 1 in magnitude.
std::vector<uint8_t> lpc_file(const std::vector<int16_t>& samples)
{
    const std::string text = "chord.wav: rms, then 8 reflection coefficients; 20 ms frames every 10 ms";
    std::vector<float> values;
    int32_t frames = 0;
    for (uint32_t start = 0; start + LPC_FRAME <= samples.size(); start += LPC_HOP, ++frames) {
        double r[LPC_ORDER + 1] = {};
        for (int lag = 0; lag <= LPC_ORDER; ++lag)
            for (uint32_t n = start + static_cast<uint32_t>(lag); n < start + LPC_FRAME; ++n)
                r[lag] += (samples[n] / 32768.0) * (samples[n - static_cast<uint32_t>(lag)] / 32768.0);
        values.push_back(four_decimals(std::sqrt(r[0] / LPC_FRAME)));
        double a[LPC_ORDER + 1] = {1.0}, error = r[0];
        for (int i = 1; i <= LPC_ORDER; ++i) {
            double acc = r[i];
            for (int j = 1; j < i; ++j)
                acc += a[j] * r[i - j];
            double k = error > 0.0 ? -acc / error : 0.0;
            double next[LPC_ORDER + 1];
            for (int j = 0; j <= LPC_ORDER; ++j)
                next[j] = a[j] + (j >= 1 && j < i ? k * a[i - j] : 0.0);
            next[i] = k;
            std::memcpy(a, next, sizeof a);
            error *= 1.0 - k * k;
            values.push_back(four_decimals(k));
        }
    }
    std::vector<uint8_t> b;
    put32(b, 28 + static_cast<uint32_t>(text.size()));
    put32(b, 999);
    put32(b, LPC_ORDER + 1);
    put32(b, static_cast<uint32_t>(frames));
    put_float(b, static_cast<float>(RATE));
    put_float(b, 0.01f);
    put_float(b, static_cast<float>(LPC_ORDER));
    b.insert(b.end(), text.begin(), text.end());
    for (float v : values)
        put_float(b, v);
    return b;
}

// One run per 20 ms frame: its largest and smallest sample and the number of
// sign changes in it, each run ended by 32767.
std::vector<uint8_t> run_list_file(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> b;
    for (uint32_t start = 0; start + LPC_FRAME <= samples.size(); start += LPC_FRAME) {
        int16_t high = samples[start], low = samples[start];
        uint16_t changes = 0;
        for (uint32_t n = start + 1; n < start + LPC_FRAME; ++n) {
            high = samples[n] > high ? samples[n] : high;
            low = samples[n] < low ? samples[n] : low;
            changes += (samples[n] < 0) != (samples[n - 1] < 0);
        }
        put16(b, static_cast<uint16_t>(high));
        put16(b, static_cast<uint16_t>(low));
        put16(b, changes);
        put16(b, 32767);
    }
    return b;
}

bool ends_with(const std::string& name, const char* ending)
{
    size_t n = std::strlen(ending);
    return name.size() >= n && name.compare(name.size() - n, n, ending) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_example file.wav|file.lpc|file.rl ...\n");
        return 1;
    }
    const std::vector<int16_t> samples = chord();
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::vector<uint8_t> b;
        if (ends_with(name, ".wav")) {
            b = wav_file(samples);
        } else if (ends_with(name, ".lpc")) {
            b = lpc_file(samples);
        } else if (ends_with(name, ".rl")) {
            b = run_list_file(samples);
        } else {
            std::fprintf(stderr, "make_example: %s: name it .wav, .lpc or .rl\n", argv[i]);
            return 1;
        }
        std::FILE* out = std::fopen(argv[i], "wb");
        if (!out || std::fwrite(b.data(), 1, b.size(), out) != b.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "make_example: cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
