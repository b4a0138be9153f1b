// portixsrc: a live GStreamer source of a GigE Vision camera's frames, over the flat
// interface and our node map (CCameraStream). GObject type GstPortixSrc, registered by the
// plugin "portix".
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_PORTIX_SRC (gst_portix_src_get_type())
G_DECLARE_FINAL_TYPE(GstPortixSrc, gst_portix_src, GST, PORTIX_SRC, GstPushSrc)

G_END_DECLS
