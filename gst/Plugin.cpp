// The plugin "portix": registers the source element portixsrc.
#include <gst/gst.h>

#include "gst/PortixSrc.h"

#ifndef PACKAGE
// GST_PLUGIN_DEFINE below uses PACKAGE, so it needs a value by then; one set by the build takes
// precedence.
#define PACKAGE "lumenar"
#endif

namespace {

gboolean PluginInit(GstPlugin* plugin) {
    // With rank NONE, automatic element selection passes this source over, so a pipeline has to
    // name it.
    return gst_element_register(plugin, "portixsrc", GST_RANK_NONE, GST_TYPE_PORTIX_SRC);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, portix,
                  "GigE Vision cameras through the Portix transport layer", PluginInit, "1.0",
                  "Proprietary", "Lumenar Suite", "Lumenar Suite")
