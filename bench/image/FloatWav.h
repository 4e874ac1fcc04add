/*
 * Parses and builds in-memory WAV images for the drivers, with a Wav value carrying rate, channel
 * count and interleaved samples between the two directions. Reading loads all bytes first and then
 * walks the chunks; writing emits one fixed header followed by the samples. Header fields are
 * copied in the machine's own byte order, so both directions rely on a little-endian host.
 */
#pragma once

// The drivers' WAV files: 32-bit float, interleaved, read and written whole, nothing else.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvane::bench
{

struct Wav { int rate = 0, channels = 0; std::vector<float> data; };

/** Reads the file's rate, channels and samples; false unless it is float WAV with audio. */
inline bool readWav (const char* path, Wav& w)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<char> b ((std::istreambuf_iterator<char> (f)), {});
    // The walk starts past the 12 bytes of RIFF, size and WAVE, which are not examined.
    size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        uint32_t size; std::memcpy (&size, &b[pos + 4], 4);
        if (std::memcmp (&b[pos], "fmt ", 4) == 0)
        {
            uint16_t tag, ch, bits; uint32_t rate;
            std::memcpy (&tag, &b[pos + 8], 2); std::memcpy (&ch, &b[pos + 10], 2);
            std::memcpy (&rate, &b[pos + 12], 4); std::memcpy (&bits, &b[pos + 22], 2);
            // Tag 3 is IEEE float. An extensible header has another tag, so it is refused even
            // when it holds floats.
            if (tag != 3 || bits != 32) return false;
            w.rate = (int) rate; w.channels = ch;
        }
        else if (std::memcmp (&b[pos], "data", 4) == 0)
        {
            w.data.resize (size / 4);
            std::memcpy (w.data.data(), &b[pos + 8], w.data.size() * 4);
        }
        // Chunks are padded to an even length, and the padding is not in the stored size: a chunk
        // of 5 bytes advances 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return w.rate > 0 && ! w.data.empty();
}

inline void writeWav (const char* path, const Wav& w)
{
    std::ofstream f (path, std::ios::binary);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36. Two stereo frames are 16 bytes of data, so it is 52. Four-byte samples
    // keep the data even, so no padding is written.
    const uint32_t bytes = (uint32_t) (w.data.size() * 4), riff = 36 + bytes, fmt = 16, rate = (uint32_t) w.rate,
                   byteRate = rate * (uint32_t) w.channels * 4;
    const uint16_t tag = 3, ch = (uint16_t) w.channels, align = (uint16_t) (w.channels * 4), bits = 32;
    f.write ("RIFF", 4); f.write ((const char*) &riff, 4); f.write ("WAVEfmt ", 8); f.write ((const char*) &fmt, 4);
    f.write ((const char*) &tag, 2); f.write ((const char*) &ch, 2); f.write ((const char*) &rate, 4);
    f.write ((const char*) &byteRate, 4); f.write ((const char*) &align, 2); f.write ((const char*) &bits, 2);
    f.write ("data", 4); f.write ((const char*) &bytes, 4); f.write ((const char*) w.data.data(), bytes);
}

} // namespace quorvane::bench
