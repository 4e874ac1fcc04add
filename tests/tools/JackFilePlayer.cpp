// Plays a 32-bit float WAV file into JACK ports once connected, starting exactly at the top of a period,
// so that a plug-in hosted in the same graph sees the file cut into whole periods from its first
// sample. Before and after the file it outputs silence.
//
// quorvane_jack_player FILE.wav CLIENT_NAME DESTINATION_PORT...

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Samples lie frame by frame: channel c of frame f is at f * numChannels + c. A successful
    // load leaves numChannels above zero, which process and main rely on when they divide by it.
    struct FloatWav
    {
        int numChannels = 0;
        double sampleRate = 0;
        std::vector<float> interleaved;
    };

    // Header fields may sit at odd offsets, so they are copied out rather than read through a cast
    // pointer. The bytes are taken in the machine's own order, which matches WAV on a
    // little-endian machine.
    std::uint32_t readU32 (const char* p) { std::uint32_t v; std::memcpy (&v, p, 4); return v; }
    std::uint16_t readU16 (const char* p) { std::uint16_t v; std::memcpy (&v, p, 2); return v; }

    // Walks the RIFF chunks and stops at the first data chunk, so the format chunk has to come
    // before it. On false, wav may already hold some of the format fields.
    bool loadFloatWav (const char* path, FloatWav& wav)
    {
        std::ifstream in (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

        if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
            return false;

        int bitsPerSample = 0, formatTag = 0;

        for (size_t pos = 12; pos + 8 <= bytes.size();)
        {
            const auto size = (size_t) readU32 (bytes.data() + pos + 4);
            const char* body = bytes.data() + pos + 8;

            // Refusing a chunk that claims more bytes than the file has keeps the reads from body
            // below within the buffer.
            if (pos + 8 + size > bytes.size())
                return false;

            if (std::memcmp (bytes.data() + pos, "fmt ", 4) == 0 && size >= 16)
            {
                formatTag = readU16 (body);
                wav.numChannels = readU16 (body + 2);
                wav.sampleRate = readU32 (body + 4);
                bitsPerSample = readU16 (body + 14);

                // An extensible header keeps the real format code at bytes 24 and 25 of the chunk,
                // hence at least 26 bytes.
                if (formatTag == 0xfffe && size >= 26)
                    formatTag = readU16 (body + 24); // the sub-format's leading code
            }
            else if (std::memcmp (bytes.data() + pos, "data", 4) == 0)
            {
                // Code 3 is IEEE float. With no format chunk seen yet, formatTag is still 0 and
                // the file is refused here.
                if (formatTag != 3 || bitsPerSample != 32 || wav.numChannels <= 0)
                    return false;

                // Whole samples only: a data chunk of 10 bytes gives 2 samples and its last 2
                // bytes are left out.
                wav.interleaved.resize (size / 4);
                std::memcpy (wav.interleaved.data(), body, wav.interleaved.size() * 4);
                return true;
            }

            // RIFF pads chunks to an even length without counting the pad byte: a size of 5 moves
            // on by 8 + 5 + 1 = 14.
            pos += 8 + size + (size & 1);
        }

        return false;
    }

    // Shared by main and JACK's process thread. The file and the ports are filled in before
    // activation and not changed afterwards, nextFrame and playing belong to process, and the two
    // atomics carry the signals between the threads.
    struct Player
    {
        FloatWav wav;
        std::vector<jack_port_t*> ports;
        std::atomic<bool> startRequested { false }, finished { false };
        size_t nextFrame = 0;
        bool playing = false;
    };

    int process (jack_nframes_t numFrames, void* arg)
    {
        auto& player = *static_cast<Player*> (arg);
        const auto numFileFrames = player.wav.interleaved.size() / (size_t) player.wav.numChannels;

        // Playback begins only at the top of a period.
        if (! player.playing && player.startRequested.load())
            player.playing = true;

        for (size_t c = 0; c < player.ports.size(); ++c)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (player.ports[c], numFrames));
            // With more ports than file channels the channels repeat: three ports on a stereo file
            // get channels 0, 1 and 0.
            const auto fileChannel = c % (size_t) player.wav.numChannels;

            for (jack_nframes_t i = 0; i < numFrames; ++i)
            {
                // nextFrame stays put until every port is filled, so all ports play the same
                // frames. For 1000 frames in periods of 256, the fourth period starts at 768,
                // takes 232 samples from the file and pads the other 24 with silence.
                const auto frame = player.nextFrame + i;
                out[i] = player.playing && frame < numFileFrames
                             ? player.wav.interleaved[frame * (size_t) player.wav.numChannels + fileChannel]
                             : 0.0f;
            }
        }

        if (player.playing)
        {
            player.nextFrame += numFrames;

            if (player.nextFrame >= numFileFrames)
                player.finished = true;
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s FILE.wav CLIENT_NAME DESTINATION_PORT...\n", argv[0]);
        return 2;
    }

    Player player;

    if (! loadFloatWav (argv[1], player.wav))
    {
        std::fprintf (stderr, "%s is not a 32-bit float WAV file\n", argv[1]);
        return 2;
    }

    jack_status_t status {};
    // JackNoStartServer makes this fail when no server is running, instead of launching one.
    auto* client = jack_client_open (argv[2], JackNoStartServer, &status);

    if (client == nullptr)
    {
        std::fprintf (stderr, "cannot reach the JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    // Samples are passed on one for one with no resampling, so a different rate would change speed
    // and pitch.
    if (jack_get_sample_rate (client) != (jack_nframes_t) player.wav.sampleRate)
    {
        std::fprintf (stderr, "the file's rate differs from JACK's\n");
        jack_client_close (client);
        return 1;
    }

    const auto numDestinations = argc - 3;

    // Port c belongs to the destination argv[3 + c]. All ports exist before activation, so process
    // never sees the vector grow.
    for (int c = 0; c < numDestinations; ++c)
        player.ports.push_back (jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(),
                                                    JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

    jack_set_process_callback (client, process, &player);

    if (jack_activate (client) != 0)
    {
        std::fprintf (stderr, "cannot activate the JACK client\n");
        jack_client_close (client);
        return 1;
    }

    // JACK connects the ports of active clients only, so this has to follow jack_activate. Until
    // startRequested is set, process writes silence.
    for (int c = 0; c < numDestinations; ++c)
    {
        if (jack_connect (client, jack_port_name (player.ports[(size_t) c]), argv[3 + c]) != 0)
        {
            std::fprintf (stderr, "cannot connect to %s\n", argv[3 + c]);
            jack_client_close (client);
            return 1;
        }
    }

    // Connections take effect in the graph a cycle or two later; the file must not start before.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    player.startRequested = true;

    // finished means that the last frames were written to the port buffers, not that the rest of
    // the graph has used them.
    while (! player.finished.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // One more period of silence out, so the graph has passed on the file's last block.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    jack_client_close (client);
    std::printf ("played %zu frames\n", player.wav.interleaved.size() / (size_t) player.wav.numChannels);
    return 0;
}
