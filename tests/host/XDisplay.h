#pragma once

#include <cstdint>
#include <optional>

/** Small Xlib helpers for tests that open real windows under Xvfb. Kept apart from JUCE's
    headers because Xlib's macros clash with JUCE names. */
namespace XDisplay
{
/** Makes X protocol errors harmless. A bare Xvfb lacks window-manager atoms that JUCE asks for,
    and Xlib's default handler would end the process at the first such error. */
void installForgivingErrorHandler();

/** The colour on screen at a root-window position as 0xRRGGBB, or nothing without a display. */
std::optional<std::uint32_t> readScreenPixel (int x, int y);
} // namespace XDisplay
