#pragma once

#include "codecs/CodecStage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** One parameter as hosts, the editor and the stages see it. */
struct ParameterSpec
{
    enum class Kind
    {
        number,
        integer,
        choice,
        toggle
    };

    /** Also the key under which the value is saved, so it never changes. */
    juce::String id;
    juce::String name;
    Kind kind = Kind::number;
    /** number and integer: the range; interval and skew apply to numbers only. */
    float minimum = 0.0f, maximum = 1.0f, interval = 0.0f, skew = 1.0f;
    /** The plain default: a number, an integer, a choice's index, 0 or 1 for a switch. */
    float defaultValue = 0.0f;
    /** Shown beside the value; numbers only. */
    juce::String unit;
    /** choice: the texts, whose order is their stored index. */
    juce::StringArray choices;

    static ParameterSpec number (juce::String id, juce::String name, float minimum, float maximum, float interval,
                                 float skew, float defaultValue, juce::String unit = {});
    static ParameterSpec integer (juce::String id, juce::String name, int minimum, int maximum, int defaultValue);
    static ParameterSpec choice (juce::String id, juce::String name, juce::StringArray choices, int defaultIndex);
    static ParameterSpec toggle (juce::String id, juce::String name, bool defaultValue);

    /** The host parameter this describes. */
    std::unique_ptr<juce::RangedAudioParameter> createParameter() const;
};

/** A control of the editor's per-codec slots: the parameter it is bound to and its caption. */
struct ControlSlot
{
    juce::String parameterId;
    juce::String caption;
};

/** Everything the plug-in knows of one codec: one row of the codec table. */
struct CodecDescriptor
{
    /** The text in the codec menu; the menu's choice order is the table's order. */
    juce::String name;
    /** The heading the codec sits under in the editor's menu. */
    juce::String section;
    juce::uint32 accentArgb = 0xFFFFFFFF;
    /** The editor's one-line description. */
    juce::String description;
    /** The codec's parameters in the order its stage reads them; hosts see them as one group. */
    std::vector<ParameterSpec> parameters;
    /** What the editor's knob slots and menu slots show while the codec is selected. */
    std::vector<ControlSlot> knobs, menus;
    /** A new, unprepared stage of this codec. */
    std::function<std::unique_ptr<CodecStage>()> createStage;

    /** Every parameter at its default, in the order the stage reads them. */
    CodecSettings defaultSettings() const;

    /** The index of one of this codec's parameters, or -1. */
    int indexOfParameter (const juce::String& parameterId) const;

    /** The defaults with some parameters set to plain values (a choice by its index); unknown IDs are ignored. */
    CodecSettings settingsWith (const std::vector<std::pair<juce::String, float>>& values) const;
};

/** Every codec, in menu order: the position is the codec's stored index, so rows are only ever appended. */
const std::vector<CodecDescriptor>& codecTable();

/** The codec menu's texts, in table order. */
juce::StringArray codecNames();

/** The table row with this menu text, or null. */
const CodecDescriptor* findCodec (const juce::String& name);
