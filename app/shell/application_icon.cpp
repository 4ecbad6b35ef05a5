/*
 * Decodes the embedded PNG once, in the initializer of a function-local static, and returns that
 * same pointer on later calls.
 */
#include "shell/application_icon.hpp"

#include "shell/embedded_catalog.hpp"

namespace xq::torvan {

GdkPixbuf* applicationIcon() {
    static GdkPixbuf* const icon = [] () -> GdkPixbuf* {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) return nullptr;
        bool const written = gdk_pixbuf_loader_write(loader, applicationIconPng, applicationIconPngSize, nullptr);
        bool const closed = gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        // The loader owns the pixbuf it returns; without this extra reference, releasing the
        // loader would free the image.
        if (pixbuf) g_object_ref(pixbuf);
        g_object_unref(loader);
        return pixbuf;
    }();
    return icon;
}

}  // namespace xq::torvan
