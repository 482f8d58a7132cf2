/*
 * Opens its own connection to the X server, so that a test can find another process's window,
 * measure it, ask it to close and read its pixels. The id that window_of returns is what the other
 * methods take. Both picture methods go through grab, which gives an image only for a viewable
 * window, and keep the result in an Image so that early returns free it too. The connection may be
 * null after construction and is passed to Xlib unchecked, so open() must be true before the
 * window methods are called.
 */
#include "x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace kestrune::desktop_testing {
namespace {

::Display* as_display(void* display) { return static_cast<::Display*>(display); }

// Lists the direct children of the root only; a window reparented into a window manager's frame is
// not among them. A failed query gives an empty list.
std::vector<::Window> top_level_windows(::Display* display) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::vector<::Window> windows;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    // The array belongs to Xlib, so the ids are copied out before it is freed.
    windows.assign(children, children + count);
    XFree(children);
  }
  return windows;
}

std::optional<pid_t> window_pid(::Display* display, ::Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<pid_t> pid;
  // Xlib returns format 32 items as unsigned longs, even where a long has 64 bits, hence the cast.
  // A property of another type also reports Success but with no items, which the count check
  // catches.
  if (items == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// Frees the image when it goes.
struct Image {
  XImage* image = nullptr;
  ~Image() {
    if (image != nullptr) XDestroyImage(image);
  }
};

// The mask's lowest set bit, so that a channel can be shifted down to eight bits.
int shift_of(unsigned long mask) {
  // A mask of 0xFF00 gives 8. The test for zero keeps an empty mask from looping forever.
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {}

X11Display::~X11Display() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

std::optional<X11Display::WindowId> X11Display::window_of(pid_t pid) {
  ::Display* display = as_display(display_);
  std::optional<WindowId> found;
  long largest = 0;
  for (const ::Window window : top_level_windows(display)) {
    if (window_pid(display, window) != pid) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) continue;
    // Widened before multiplying, so that the product is not computed in int.
    const long area = long{attributes.width} * attributes.height;
    // InputOnly windows have no pixels to show. With equal areas the first one found stays.
    if (attributes.c_class == InputOutput && area > largest) {
      largest = area;
      found = window;
    }
  }
  return found;
}

std::pair<int, int> X11Display::size(WindowId window) {
  // Zeroed first, so a failed query reads as 0 by 0.
  XWindowAttributes attributes{};
  XGetWindowAttributes(as_display(display_), window, &attributes);
  return {attributes.width, attributes.height};
}

bool X11Display::viewable(WindowId window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(as_display(display_), window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

void X11Display::request_close(WindowId window) {
  ::Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the event to the client that created the window. That client decides
  // whether to close.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Xlib buffers requests; without the flush the message could wait here until some later call.
  XFlush(display);
}

namespace {

XImage* grab(::Display* display, ::Window window) {
  XWindowAttributes attributes{};
  // XGetImage raises a BadMatch error for a window that is not viewable, so the state is checked
  // first.
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    return nullptr;
  if (attributes.width <= 0 || attributes.height <= 0) return nullptr;
  return XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                   static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
}

}  // namespace

double X11Display::variety(WindowId window, int skip_rows) {
  const Image grabbed{grab(as_display(display_), window)};
  XImage* image = grabbed.image;
  if (image == nullptr || skip_rows >= image->height) return 0;
  const unsigned long first = XGetPixel(image, 0, skip_rows);
  long different = 0;
  long sampled = 0;
  // Samples one pixel in sixteen: 800 by 600 with 40 rows skipped gives 200 columns times 140
  // rows, 28000 samples. The reference pixel is among them, so the result stays below 1.
  for (int y = skip_rows; y < image->height; y += 4) {
    for (int x = 0; x < image->width; x += 4) {
      different += XGetPixel(image, x, y) != first;
      ++sampled;
    }
  }
  return sampled == 0 ? 0 : double(different) / double(sampled);
}

bool X11Display::save_png(WindowId window, const std::filesystem::path& file) {
  const Image grabbed{grab(as_display(display_), window)};
  XImage* image = grabbed.image;
  if (image == nullptr) return false;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image->width, image->height);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  int shifts[3];
  for (int channel = 0; channel < 3; ++channel) shifts[channel] = shift_of(masks[channel]);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Rows may be padded, so a row starts at a multiple of the stride, not of width * 3.
      guchar* out = pixels + y * stride + x * 3;
      for (int channel = 0; channel < 3; ++channel)
        out[channel] = static_cast<guchar>((pixel & masks[channel]) >> shifts[channel]);
    }
  }
  // A directory that cannot be made shows up as a failed save.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  const bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(picture);
  return saved;
}

}  // namespace kestrune::desktop_testing
