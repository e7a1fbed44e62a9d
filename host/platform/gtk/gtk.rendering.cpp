// Whether OpenGL on this display runs on a graphics card. Without one,
// WebKit's accelerated drawing goes through a software GL driver, which is
// several times slower than WebKit painting on the processor itself: pages
// then take twice as long to show and use more memory.
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"

#include "core/base/log.hpp"
#include "core/platform/gl_renderer.hpp"

#include <epoxy/gl.h>

namespace folvane::platform::gtk {

bool gl_renders_in_software(GdkDisplay* display) {
  GError* error = nullptr;
  const auto context =
      GObjectPtr<GdkGLContext>::adopt(gdk_display_create_gl_context(display, &error));
  if (!context || !gdk_gl_context_realize(context.get(), &error)) {
    // No OpenGL at all: WebKit cannot accelerate either.
    log::debug(std::string("no OpenGL on this display (") + (error ? error->message : "") +
               "): drawing without hardware acceleration");
    g_clear_error(&error);
    return true;
  }
  gdk_gl_context_make_current(context.get());
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const bool software = renderer == nullptr || is_software_gl_renderer(renderer);
  log::debug(std::string("OpenGL renderer: ") + (renderer ? renderer : "unknown") +
             (software ? ", in software: drawing without hardware acceleration"
                       : ", on a graphics card: hardware acceleration as WebKit chooses"));
  gdk_gl_context_clear_current();
  return software;
}

// GTK draws a window through OpenGL too: through a software driver each frame
// of a scrolling view costs several milliseconds more than with cairo (20 ms
// instead of 16 at one pixel per point, 75 instead of 48 at two), time the
// pages' drawing then lacks. GTK reads its renderer once, at the first window,
// so this comes before any; a renderer already chosen in the environment
// stays.
void draw_windows_with_cairo() {
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

} // namespace folvane::platform::gtk
