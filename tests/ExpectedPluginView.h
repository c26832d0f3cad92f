#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** What a host must see of the plug-in, checked both in process and through VST3 hosting. */
namespace expected
{
struct Parameter
{
    const char* id;
    const char* name;
    const char* defaultText;
    const char* label;
};

/** The parameters of the first release, in the order hosts list them. Hosts and saved projects
    know them by these IDs, so none of this ever changes; parameters added since follow them. */
inline constexpr Parameter parameters[] = {
    { "codec", "Codec", "Opus", "" },
    { "drive", "Drive", "0.00", "dB" },
    { "mix", "Mix", "100.0", "%" },
    { "outputGain", "Output", "0.00", "dB" },
    { "bypass", "Bypass", "Off", "" },
    { "opusBitrate", "Opus Bitrate", "6000", "bps" },
    { "opusComplexity", "Opus Complexity", "5", "" },
    { "opusFrameSize", "Opus Frame Size", "20 ms", "" },
    { "opusBandwidth", "Opus Bandwidth", "Auto", "" },
    { "vorbisQuality", "Vorbis Quality", "0.100", "" },
    { "vorbisLowpass", "Vorbis Lowpass", "5000", "Hz" },
    { "vorbisIblock", "Vorbis Impulse Bias", "0.00", "" },
    { "speexMode", "Speex Mode", "Narrowband (8kHz)", "" },
    { "speexQuality", "Speex Quality", "8", "" },
    { "speexComplexity", "Speex Complexity", "3", "" },
    { "codec2Mode", "Codec2 Mode", "3200 bps", "" },
    { "mp3Bitrate", "MP3 Bitrate", "96 kbps", "" },
    { "mp3Lowpass", "MP3 Lowpass", "11000", "Hz" },
    { "mp3AthOffset", "MP3 ATH Offset", "0.0", "dB" },
    { "packetLossEnabled", "Packet Loss", "Off", "" },
    { "packetLossDensity", "Loss Density", "20.0", "%" },
    { "packetLossSyncEnabled", "Loss Sync", "Off", "" },
    { "packetLossSyncRate", "Loss Sync Rate", "1/4", "" },
};

struct Layout
{
    juce::AudioChannelSet input, output;
    bool accepted;
};

/** Bus layouts a host may ask for: the plug-in runs mono or stereo in place, nothing else. */
inline std::vector<Layout> layouts()
{
    using Set = juce::AudioChannelSet;
    return {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
}
} // namespace expected
