#pragma once

#include "AmrCore.h"

/** AMR-WB through the vo-amrwbenc encoder and the opencore-amrwb decoder: the libraries' calls
    and the stream's constants. */
struct AmrWb
{
    /** The bit rates, numbered as the libraries take them. */
    enum class Mode : int
    {
        kbps6_60 = 0,
        kbps8_85,
        kbps12_65,
        kbps14_25,
        kbps15_85,
        kbps18_25,
        kbps19_85,
        kbps23_05,
        kbps23_85
    };

    static constexpr int numModes = (int) Mode::kbps23_85 + 1;
    static constexpr int codecRateHz = 16000;
    static constexpr int samplesPerFrame = 320;
    // One header byte plus 477 bits at 23.85 kbit/s.
    static constexpr int maxPacketBytes = 61;
    // Measured by cross-correlating output with input, every mode, on speech and on white noise:
    // the peak lies at 95 samples each time (94.7 to 95.1 after parabolic refinement).
    static constexpr int delaySamples = 95;

    static const AmrLibraryCalls calls;
};

/** One mono AMR-WB stream at 16 kHz. */
using AmrWbCore = AmrCore<AmrWb>;
