#pragma once

#include "FuzzSession.h"

/**
    Saved states as hosts and damaged project files hand them over, and the checks on what the
    plug-in makes of them: every parameter stays in range after a hostile state, and a state saved
    once the automation stops restores every parameter exactly, in the same and in a new instance.
*/
namespace fuzz
{
/** Every parameter as shown, and as set (the plain value where the parameter has a range). */
struct ParameterSnapshot
{
    juce::StringArray texts;
    juce::Array<float> values;
};

class StateChecks
{
public:
    explicit StateChecks (Session& sessionToUse);

    /** A host saving and restoring the state, or handing over a damaged or crafted one, while the
        audio thread plays; afterwards every parameter must hold a normalised value. */
    void runStateOperation (const Setup& setup, juce::Random& rng);

    /** Once automation stops, a saved state restored over other settings gives back every
        parameter and saves again to the very same values. */
    void checkRoundTrip (const Setup& setup, juce::Random& rng);

    /** A project reopened: the last state that passed the round trip goes into a new instance. */
    void checkFreshInstanceRestores (const juce::String& where);

    /** How many state operations ran, how many of them were hostile, and how many round trips. */
    struct Counts
    {
        int operations = 0, hostile = 0, roundTrips = 0;
    };

    const Counts& getCounts() const { return counts; }

private:
    void compareWithSaved (const Parameters& restored, const ParameterSnapshot& before, const juce::String& where);

    Session& session;
    Counts counts;
    juce::MemoryBlock lastGoodState;
    ParameterSnapshot lastGoodSnapshot;
};
} // namespace fuzz
