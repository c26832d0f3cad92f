#include "XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace XDisplay
{
namespace
{
int ignoreError (Display*, XErrorEvent*) { return 0; }
} // namespace

void installForgivingErrorHandler() { XSetErrorHandler (ignoreError); }

std::optional<std::uint32_t> readScreenPixel (int x, int y)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return std::nullopt;

    std::optional<std::uint32_t> colour;
    XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);

    if (image != nullptr)
    {
        // Xvfb's default visual is 24-bit TrueColor with red in the high byte.
        colour = (std::uint32_t) (XGetPixel (image, 0, 0) & 0xFFFFFFu);
        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return colour;
}
} // namespace XDisplay
