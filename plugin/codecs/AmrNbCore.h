#pragma once

#include "AmrCore.h"

/** AMR-NB through opencore-amrnb: the library's calls and the stream's constants. */
struct AmrNb
{
    /** The bit rates, numbered as the library numbers them (MR475 to MR122). */
    enum class Mode : int
    {
        kbps4_75 = 0,
        kbps5_15,
        kbps5_90,
        kbps6_70,
        kbps7_40,
        kbps7_95,
        kbps10_2,
        kbps12_2
    };

    static constexpr int numModes = (int) Mode::kbps12_2 + 1;
    static constexpr int codecRateHz = 8000;
    static constexpr int samplesPerFrame = 160;
    // One header byte plus 244 bits at 12.2 kbit/s.
    static constexpr int maxPacketBytes = 32;
    // Measured by cross-correlating output with input, every mode, on speech and on white noise:
    // the peak lies at 40 samples each time (39.6 to 40.0 after parabolic refinement).
    static constexpr int delaySamples = 40;

    static const AmrLibraryCalls calls;
};

/** One mono AMR-NB stream at 8 kHz. */
using AmrNbCore = AmrCore<AmrNb>;
