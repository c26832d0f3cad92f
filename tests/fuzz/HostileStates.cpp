#include "HostileStates.h"

#include <cmath>
#include <cstring>

namespace fuzz
{
namespace
{
/** The kinds of hostile state: 0 random bytes, 1 empty, 2 truncated, 3 bit flips, 4 a wrong root,
    5 bad values, 6 huge, 7 deeply nested, 8 a root in the wrong case, 9 unparsable XML, 10 no
    parameters. */
constexpr int numHostileKinds = 11;

/** Bytes at the end of a state written by JUCE's VST3 client that belong to the client itself: its
    private section's length and the marker "JUCEPrivateData". JUCE 7's client reads that length
    unchecked and reads the section from wherever it points, before the plug-in's code runs, so a
    damaged length crashes any plug-in built with it. Damage is aimed at what the plug-in reads. */
int wrapperTrailerSize (const juce::MemoryBlock& state)
{
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr auto markerLength = sizeof (marker) - 1;
    constexpr auto trailerSize = sizeof (juce::int64) + markerLength;

    if (state.getSize() < trailerSize || std::memcmp (static_cast<const char*> (state.getData()) + state.getSize() - markerLength, marker, markerLength) != 0)
        return 0;

    return (int) trailerSize;
}

/** The plug-in's XML inside a state, as text: the saved value of every parameter. */
juce::String pluginStateText (const Target& target, const juce::MemoryBlock& instanceState)
{
    const auto pluginState = target.unwrapPluginState (instanceState);

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize()))
        return xml->toString();

    return {};
}

ParameterSnapshot snapshot (const Parameters& parameters)
{
    ParameterSnapshot result;

    for (auto* parameter : parameters.all)
    {
        // A switch keeps whatever normalised value it was sent; its setting is the snapped one.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        result.values.add (ranged != nullptr ? ranged->convertFrom0to1 (parameter->getValue()) : parameter->getValue());
        result.texts.add (parameter->getText (parameter->getValue(), 100));
    }

    return result;
}

/** The binary form copyXmlToBinary writes, for XML text that may not parse. */
juce::MemoryBlock xmlTextAsState (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** States with a well-formed wrapper and a hostile XML inside. */
juce::MemoryBlock craftedState (const juce::MemoryBlock& pluginState, int kind, juce::Random& rng)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());

    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("PARAMETERS");

    switch (kind)
    {
        case 4:
            xml->setTagName (rng.nextBool() ? "NOT_OUR_STATE" : "VST3PluginState");
            break;

        case 5:
        {
            // Out-of-range, non-numeric and non-finite values, missing and duplicate entries.
            const char* values[] = { "1e30", "-1e30", "nan", "-nan", "inf", "-inf", "1e999", "abc", "", " 7 ", "0x10", "3.5e", "-0" };
            for (auto* param : xml->getChildIterator())
            {
                const auto roll = rng.nextInt (6);
                if (roll < 3)
                    param->setAttribute ("value", values[rng.nextInt ((int) std::size (values))]);
                else if (roll == 3)
                    param->setAttribute ("value", (rng.nextDouble() - 0.5) * std::pow (10.0, rng.nextInt (12)));
                else if (roll == 4)
                    param->removeAttribute ("value");
            }
            if (auto* first = xml->getFirstChildElement(); first != nullptr && rng.nextBool())
                xml->addChildElement (new juce::XmlElement (*first));
            break;
        }

        case 6:
        {
            // A huge state: tens of thousands of unknown and repeated entries.
            for (int i = 0; i < 20000 + rng.nextInt (30000); ++i)
            {
                auto* param = xml->createNewChildElement ("PARAM");
                param->setAttribute ("id", rng.nextBool() ? juce::String ("unknown" + juce::String (i)) : juce::String ("mix"));
                param->setAttribute ("value", rng.nextDouble() * 200.0 - 50.0);
            }
            xml->setAttribute ("padding", juce::String::repeatedString ("x", 1 << 20));
            break;
        }

        case 7:
        {
            // Deep nesting, written as text: building it as elements would itself recurse.
            const auto depth = 10000 + rng.nextInt (200000);
            juce::MemoryOutputStream text;
            text << "<PARAMETERS>";
            for (int i = 0; i < depth; ++i)
                text << "<PARAM id=\"mix\" value=\"50\">";
            for (int i = 0; i < depth; ++i)
                text << "</PARAM>";
            text << "</PARAMETERS>";
            return xmlTextAsState (text.toString());
        }

        case 8:
            xml->setTagName ("parameters");
            break;

        case 9:
            // Text the XML parser must refuse, in a well-formed wrapper.
            return xmlTextAsState ("<PARAMETERS><PARAM id=\"codec\" value=\"3\"></PARAMETERS");

        default:
            xml->deleteAllChildElements();
            break;
    }

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

/** The plug-in's own state bytes damaged or replaced in one of the hostile kinds. */
juce::MemoryBlock makeHostileState (const juce::MemoryBlock& pluginState, int kind, juce::Random& rng)
{
    juce::MemoryBlock hostile;

    switch (kind)
    {
        case 0:
            hostile.setSize ((size_t) rng.nextInt (4096));
            rng.fillBitsRandomly (hostile.getData(), hostile.getSize());
            break;
        case 1:
            break;
        case 2:
            hostile.append (pluginState.getData(), (size_t) rng.nextInt ((int) pluginState.getSize()));
            break;
        case 3:
        {
            hostile = pluginState;
            const auto flippable = (int) hostile.getSize() - wrapperTrailerSize (hostile);
            for (int flips = 1 + rng.nextInt (8); flippable > 0 && --flips >= 0;)
                static_cast<char*> (hostile.getData())[rng.nextInt (flippable)] ^= (char) (1 + rng.nextInt (255));
            break;
        }
        default:
            hostile = craftedState (pluginState, kind, rng);
            break;
    }

    return hostile;
}
} // namespace

StateChecks::StateChecks (Session& sessionToUse) : session (sessionToUse) {}

void StateChecks::runStateOperation (const Setup& setup, juce::Random& rng)
{
    auto& instance = *session.instance;
    ++counts.operations;
    session.watchdog.beat ("state operation");

    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto roll = rng.nextInt (100);

    if (roll < 40)
    {
        instance.setStateInformation (saved.getData(), (int) saved.getSize());
        return;
    }

    ++counts.hostile;
    const auto pluginState = session.target.unwrapPluginState (saved);
    const auto kind = rng.nextInt (numHostileKinds);
    const auto hostile = makeHostileState (pluginState, kind, rng);

    // An empty state also goes in as nothing at all, as some hosts send it.
    if (kind == 1 && rng.nextBool())
        instance.setStateInformation (nullptr, 0);
    else
    {
        const auto wrapped = session.target.wrapPluginState (instance, hostile);
        instance.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }

    for (auto* parameter : session.parameters->all)
    {
        const auto value = parameter->getValue();

        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            session.failures.add (setup.describe() + ": after a hostile state (kind " + juce::String (kind) + ") parameter '" + parameter->getName (100) + "' holds the normalised value " + juce::String (value));
    }
}

void StateChecks::checkRoundTrip (const Setup& setup, juce::Random& rng)
{
    auto& instance = *session.instance;
    ++counts.roundTrips;
    session.watchdog.beat ("state round trip");

    // A host keeps processing after the automation ends; that is how the last values arrive.
    session.processSerially (setup, 4, rng);
    pumpMessages (20);

    // JUCE's VST3 hosting parks a value set off the message thread and replays it at its next
    // flush: a 60 Hz timer, or the next state save or restore, even over a newer value set on
    // the message thread. A throw-away save flushes what the automation thread left parked, so
    // it cannot land on top of the values set below.
    juce::MemoryBlock flushParkedValues;
    instance.getStateInformation (flushParkedValues);

    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto savedText = pluginStateText (session.target, saved);

    // A host's own view of the values can lag behind the plug-in's: JUCE's VST3 hosting keeps
    // a cached value per parameter and re-reads the plug-in's only when it restores a state or
    // the plug-in asks it to, asynchronously. Restoring the state just saved aligns the view
    // with what the state holds without changing the plug-in, so the snapshot is what the
    // state must give back. In process, the view is the plug-in's own and this changes nothing.
    instance.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto before = snapshot (*session.parameters);

    if (savedText.isEmpty())
    {
        session.failures.add (setup.describe() + ": the saved state holds no readable parameter XML");
        return;
    }

    for (auto* parameter : session.parameters->all)
        parameter->setValueNotifyingHost (rng.nextFloat());

    session.processSerially (setup, 2, rng);
    pumpMessages (20);

    instance.setStateInformation (saved.getData(), (int) saved.getSize());
    session.processSerially (setup, 2, rng);
    pumpMessages (20);

    compareWithSaved (*session.parameters, before, setup.describe() + ", restored over other settings");

    juce::MemoryBlock savedAgain;
    instance.getStateInformation (savedAgain);

    if (pluginStateText (session.target, savedAgain) != savedText)
        session.failures.add (setup.describe() + ": a restored state saves different values:\n  before: " + savedText + "\n  after:  " + pluginStateText (session.target, savedAgain));

    lastGoodState = saved;
    lastGoodSnapshot = before;
}

void StateChecks::compareWithSaved (const Parameters& restored, const ParameterSnapshot& before, const juce::String& where)
{
    const auto after = snapshot (restored);

    for (int i = 0; i < juce::jmin (before.texts.size(), after.texts.size()); ++i)
    {
        const auto name = restored.all[i]->getName (100);

        if (after.texts[i] != before.texts[i])
            session.failures.add (where + ": parameter '" + name + "' shows '" + after.texts[i] + "' instead of '" + before.texts[i] + "'");
        else if (session.target.valuesAreThePluginsOwn && after.values[i] != before.values[i])
            session.failures.add (where + ": parameter '" + name + "' holds " + juce::String (after.values[i], 9) + " instead of " + juce::String (before.values[i], 9));
    }
}

void StateChecks::checkFreshInstanceRestores (const juce::String& where)
{
    if (lastGoodState.isEmpty())
        return;

    session.watchdog.beat ("fresh instance");
    juce::String error;
    auto fresh = session.target.createInstance (error);

    if (fresh == nullptr)
    {
        session.failures.add ("could not create a second instance: " + error);
        return;
    }

    fresh->setStateInformation (lastGoodState.getData(), (int) lastGoodState.getSize());
    pumpMessages (20);

    const Parameters freshParameters (*fresh);
    compareWithSaved (freshParameters, lastGoodSnapshot, where + ", restored into a new instance");

    juce::MemoryBlock savedAgain;
    fresh->getStateInformation (savedAgain);

    if (pluginStateText (session.target, savedAgain) != pluginStateText (session.target, lastGoodState))
        session.failures.add (where + ": a new instance saves other values than the state it was given");
}
} // namespace fuzz
