#pragma once

#include "CodecTable.h"
#include "EngineSettings.h"
#include "codecs/ResamplingFrameCodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace testhelpers
{
/** Parameter IDs with plain values (a choice by its index). */
using ParameterValues = std::vector<std::pair<const char*, float>>;

/** The codec table's row of a codec, by its menu text. */
inline int codecIndex (const juce::String& name)
{
    const auto index = codecNames().indexOf (name);
    EXPECT_GE (index, 0) << "no codec " << name;
    return index;
}

/** A codec's settings at their defaults, with some parameters set to plain values (a choice by index). */
inline CodecSettings codecSettings (const juce::String& name, const ParameterValues& values = {})
{
    const auto& codec = codecTable()[(size_t) codecIndex (name)];
    std::vector<std::pair<juce::String, float>> withIds;

    for (const auto& [id, value] : values)
    {
        EXPECT_GE (codec.indexOfParameter (id), 0) << name << " has no parameter " << id;
        withIds.emplace_back (id, value);
    }

    return codec.settingsWith (withIds);
}

/** A new stage of the codec with these settings, prepared for the rate and channels. */
inline std::unique_ptr<CodecStage> makePreparedStage (const juce::String& name, const CodecSettings& settings,
                                                      double sampleRate, int numChannels, int maximumBlockSize = 4096)
{
    auto stage = codecTable()[(size_t) codecIndex (name)].createStage();
    stage->prepare ({ sampleRate, maximumBlockSize, numChannels }, settings);
    return stage;
}

/** Loss settings with everything else at the simulator's neutral values. */
inline LossSettings lossSettings (bool enabled, float density, bool syncEnabled = false, int syncRateIndex = 2)
{
    LossSettings settings;
    settings.enabled = enabled;
    settings.density = density;
    settings.syncEnabled = syncEnabled;
    settings.syncRateIndex = syncRateIndex;
    return settings;
}
} // namespace testhelpers

namespace testhelpers
{
/** A codec stage driven the way the engine drives it: its settings handed over before every block.
    A change the stage cannot take on the fly fails the test; that is the engine's business. */
class StageUnderTest
{
public:
    StageUnderTest (const juce::String& codecName, const ParameterValues& values,
                    double sampleRate, int numChannels, int maximumBlockSize = 4096)
        : name (codecName),
          settings (codecSettings (codecName, values)),
          stage (makePreparedStage (codecName, settings, sampleRate, numChannels, maximumBlockSize))
    {
    }

    /** Sets one parameter's plain value (a choice by index) for the following blocks. */
    void set (const char* parameterId, float value)
    {
        const auto index = codecTable()[(size_t) codecIndex (name)].indexOfParameter (parameterId);
        ASSERT_GE (index, 0) << parameterId;
        settings[(size_t) index] = value;
    }

    void process (juce::AudioBuffer<float>& block)
    {
        ASSERT_TRUE (stage->takeSettings (settings)) << "the stage cannot take this change itself";
        stage->process (block);
    }

    int getLatencySamples() const { return stage->getLatencySamples(); }

    /** The zeros the output starts with, for stages that resample frames. */
    int getPrimingSamples() const
    {
        const auto* frames = dynamic_cast<const ResamplingFrameCodec*> (stage.get());
        EXPECT_NE (frames, nullptr);
        return frames != nullptr ? frames->getPrimingSamples() : 0;
    }
    CodecStage& operator*() { return *stage; }
    CodecStage* operator->() { return stage.get(); }

private:
    juce::String name;
    CodecSettings settings;
    std::unique_ptr<CodecStage> stage;
};
} // namespace testhelpers
