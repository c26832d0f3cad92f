#pragma once

#include <cstdint>
#include <memory>

struct CODEC2;

/**
    libcodec2's own round trip for one mono stream at 8 kHz: one state that encodes each frame
    and decodes it again, on 16-bit samples converted from floats at x 32767 with a clamp and
    back at / 32768. The plug-in's adapter, the tests' reference and the benchmarks' baseline all
    code through this.
*/
class Codec2Core
{
public:
    static constexpr double codecRate = 8000.0;
    /** Room for one frame of any mode, in samples and in encoded bytes; a mode needing more is refused. */
    static constexpr int maxFrameSize = 640;
    static constexpr int maxFrameBytes = 256;

    /** The mode numbers the plug-in offers, as libcodec2 numbers them: 3200 to 1200 bit/s, then 700C. */
    static constexpr int modes[] = { 0, 1, 2, 3, 4, 5, 8 };

    /**
        The random generator libcodec2's speech synthesis draws its phases from. The library keeps
        one for the whole process; this build gives each stream its own (see Codec2Core.cpp), so a
        stream's output depends only on its own input.
    */
    struct PhaseGenerator
    {
        /** Same sequence as libcodec2's own generator from a fresh process. */
        unsigned long state = 1;

        int next() noexcept;
    };

    /** Makes libcodec2 draw from the given generator on this thread for the lifetime of the object. */
    class ScopedPhaseGenerator
    {
    public:
        explicit ScopedPhaseGenerator (PhaseGenerator& generator) noexcept;
        ~ScopedPhaseGenerator();

        ScopedPhaseGenerator (const ScopedPhaseGenerator&) = delete;
        ScopedPhaseGenerator& operator= (const ScopedPhaseGenerator&) = delete;

    private:
        PhaseGenerator* previous;
    };

    /**
        Each offered mode's own delay at 8 kHz, in the order of `modes`. Codec2 resynthesises the
        phase, so no waveform survives to correlate; the delay was measured on the speech envelope:
        the rectified signal low-passed at 30 Hz without phase shift (and, as a check, its 20 ms RMS
        every 1 ms), cross-correlated between input and output and refined with a parabola at the
        peak, over ten spoken passages in six languages at four offsets against the frame grid. The
        spread between passages is 2 to 11 samples (standard deviation), and the method reads a few
        samples high on codecs whose delay is known, so these hold to about 1 ms.
    */
    static constexpr double delaySamples[] = { 162.0, 162.0, 164.0, 166.0, 165.0, 169.0, 246.0 };

    /** The frame length of a mode, in samples at 8 kHz, found by asking libcodec2; 0 if it has none. */
    static int frameSizeOfMode (int mode);

    /** Longest frame, in samples at 8 kHz, of all the offered modes. */
    static int longestFrameOfModes();

    Codec2Core();
    ~Codec2Core();

    /** Creates the state for a libcodec2 mode number, with a fresh phase generator; false when
        libcodec2 refuses or the mode's frames would not fit. Allocates only inside the library. */
    bool open (int mode);
    void close() noexcept;
    bool isOpen() const noexcept { return handle != nullptr; }

    int getFrameSize() const noexcept { return samplesPerFrame; }
    int getBytesPerFrame() const noexcept { return bytesPerFrame; }

    /** Encodes getFrameSize() samples and decodes them into output (which may be the input). */
    void codeFrame (const float* input, float* output) noexcept;

private:
    struct Deleter
    {
        void operator() (CODEC2*) const noexcept;
    };

    std::unique_ptr<CODEC2, Deleter> handle;
    PhaseGenerator phases;
    int samplesPerFrame = 0;
    int bytesPerFrame = 0;
    int16_t pcm[maxFrameSize] {};
    unsigned char bits[maxFrameBytes] {};

    Codec2Core (const Codec2Core&) = delete;
    Codec2Core& operator= (const Codec2Core&) = delete;
};
