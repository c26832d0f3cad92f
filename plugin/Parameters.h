#pragma once

#include <juce_core/juce_core.h>

/** Parameter IDs. Each ID is also the key under which the value is saved, so these never change. */
namespace ParamIDs
{
const juce::String codec { "codec" };
const juce::String drive { "drive" };
const juce::String mix { "mix" };
const juce::String outputGain { "outputGain" };
const juce::String bypass { "bypass" };
const juce::String opusBitrate { "opusBitrate" };
const juce::String opusComplexity { "opusComplexity" };
const juce::String opusFrameSize { "opusFrameSize" };
const juce::String opusBandwidth { "opusBandwidth" };
const juce::String vorbisQuality { "vorbisQuality" };
const juce::String vorbisLowpass { "vorbisLowpass" };
const juce::String vorbisIblock { "vorbisIblock" };
const juce::String speexMode { "speexMode" };
const juce::String speexQuality { "speexQuality" };
const juce::String speexComplexity { "speexComplexity" };
const juce::String codec2Mode { "codec2Mode" };
const juce::String mp3Bitrate { "mp3Bitrate" };
const juce::String mp3Lowpass { "mp3Lowpass" };
const juce::String mp3AthOffset { "mp3AthOffset" };
const juce::String packetLossEnabled { "packetLossEnabled" };
const juce::String packetLossDensity { "packetLossDensity" };
const juce::String packetLossSyncEnabled { "packetLossSyncEnabled" };
const juce::String packetLossSyncRate { "packetLossSyncRate" };
} // namespace ParamIDs

/** Choice lists shown to the user, and the library values each choice index stands for. */
namespace CodecParams
{
/** Index order is the codec index used by the engine, the latency selection and the editor. */
inline const juce::StringArray codecChoices { "Opus", "Vorbis", "MP3", "Speex", "Codec2",
                                              "G.711 mu-law", "G.711 A-law", "IMA ADPCM" };

inline const juce::StringArray frameSizeChoices { "2.5 ms", "5 ms", "10 ms", "20 ms", "40 ms", "60 ms" };
inline constexpr int frameSizeSamplesAt48k[] = { 120, 240, 480, 960, 1920, 2880 };

/** OPUS_AUTO, then OPUS_BANDWIDTH_NARROWBAND to OPUS_BANDWIDTH_FULLBAND. */
inline const juce::StringArray bandwidthChoices { "Auto", "Narrowband", "Mediumband", "Wideband",
                                                  "Super-wideband", "Fullband" };
inline constexpr int bandwidthValues[] = { -1000, 1101, 1102, 1103, 1104, 1105 };

inline const juce::StringArray speexModeChoices { "Narrowband (8kHz)", "Wideband (16kHz)",
                                                  "Ultra-wideband (32kHz)" };

/** CODEC2_MODE_3200 to CODEC2_MODE_1200, then CODEC2_MODE_700C, whose constant is 8. */
inline const juce::StringArray codec2ModeChoices { "3200 bps", "2400 bps", "1600 bps", "1400 bps",
                                                   "1300 bps", "1200 bps", "700C bps" };
inline constexpr int codec2ModeValues[] = { 0, 1, 2, 3, 4, 5, 8 };

inline const juce::StringArray mp3BitrateChoices { "32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps",
                                                   "80 kbps", "96 kbps", "112 kbps", "128 kbps", "160 kbps",
                                                   "192 kbps", "224 kbps", "256 kbps", "320 kbps" };
inline constexpr int mp3BitrateValues[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

inline const juce::StringArray packetLossSyncRateChoices { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64" };
} // namespace CodecParams
