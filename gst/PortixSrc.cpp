// The element's GObject side: properties, caps, the base source's start/stop/create, and
// the messages and errors the application sees. Camera work is CCameraStream's.
#include "gst/PortixSrc.h"

#include <memory>
#include <string>

#include "gst/CameraStream.h"
#include "gst/PixelCaps.h"
#include "gst/TimestampMapper.h"

GST_DEBUG_CATEGORY_STATIC(portix_src_debug);
// The logging macros in the functions below write to this category, which class_init sets up.
#define GST_CAT_DEFAULT portix_src_debug

// GObject allocates this struct without running C++ constructors, so the C++ objects are held by
// pointer, created in init or Start and deleted in Stop or Finalize. The parent has to stay the
// first member for the GObject casts to work.
struct _GstPortixSrc {
    GstPushSrc parent;
    // Guarded by the object lock: the properties, read once at start.
    portixgst::STREAM_OPTIONS* options;
    // Created at start, destroyed at stop, used by the streaming thread in between;
    // Interrupt may come from any thread.
    portixgst::CCameraStream* stream;
    // The figures of the last run, kept after stop so the properties still answer.
    portixgst::STREAM_STATISTICS* lastStatistics;
    // Counts the frames handed out since the last start and becomes the buffer offset.
    guint64 frameNumber;
    // Streaming thread only: the camera's clock placed on the running time.
    portixgst::CTimestampMapper* timestamps;
    GstCaps* referenceCaps;  // of the camera-time reference meta on each buffer
};

// Where buffer timestamps come from.
enum EPortixTimestampSource { PORTIX_TIMESTAMP_CAMERA = 0, PORTIX_TIMESTAMP_PIPELINE = 1 };

// Ties the class_init and init functions at the end to the type, and defines
// gst_portix_src_parent_class, through which Finalize and ChangeState call the parent.
G_DEFINE_TYPE(GstPortixSrc, gst_portix_src, GST_TYPE_PUSH_SRC)

namespace {

// GObject reserves property id 0, so PROP_0 only holds its place.
enum {
    PROP_0,
    PROP_CAMERA,
    PROP_BUS,
    PROP_PACKET_SIZE,
    PROP_BUFFER_COUNT,
    PROP_TIMEOUT,
    PROP_FEATURES,
    PROP_TIMESTAMP_SOURCE,
    PROP_COMPLETED,
    PROP_INCOMPLETE,
    PROP_RESENT,
};

// Both defaults are used twice, in the property declarations and in init. GObject does not apply a
// declared default to these properties by itself, so the two places have to agree.
constexpr guint kDefaultBufferCount = 4;
constexpr guint kDefaultTimeoutMs = 5000;

// Registers the enum type on first use and returns the stored type from then on. g_once_init_enter
// lets one thread register while others wait, since a type name can be registered only once.
// GObject keeps a pointer to the values, which is why the table is static.
GType TimestampSourceType() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {PORTIX_TIMESTAMP_CAMERA,
             "The camera's timestamp of each frame, placed on the "
             "pipeline clock (the pipeline clock when the camera "
             "states no tick frequency)",
             "camera"},
            {PORTIX_TIMESTAMP_PIPELINE, "The pipeline clock when the frame arrived", "pipeline"},
            {0, nullptr, nullptr}};
        g_once_init_leave(&type, g_enum_register_static("GstPortixSrcTimestampSource", values));
    }
    return type;
}

// Gives live figures while a stream exists and those of the last run otherwise. The lock is held
// across the read because Stop clears the pointer under it before deleting the stream. A caller
// must not already hold the object lock, which is not recursive.
portixgst::STREAM_STATISTICS CurrentStatistics(GstPortixSrc* self) {
    GST_OBJECT_LOCK(self);
    portixgst::STREAM_STATISTICS statistics =
        self->stream != nullptr ? self->stream->Statistics() : *self->lastStatistics;
    GST_OBJECT_UNLOCK(self);
    return statistics;
}

// Only stores the value. Start copies the whole set, so a change made while the camera runs takes
// effect at the next start.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstPortixSrc* self = GST_PORTIX_SRC(object);
    GST_OBJECT_LOCK(self);
    portixgst::STREAM_OPTIONS& options = *self->options;
    const char* text = nullptr;
    switch (id) {
        case PROP_CAMERA:
            text = g_value_get_string(value);
            // A string property may be null, which std::string cannot be built from, so null is
            // stored as empty.
            options.camera = text != nullptr ? text : "";
            break;
        case PROP_BUS:
            text = g_value_get_string(value);
            options.bus = text != nullptr ? text : "";
            break;
        case PROP_PACKET_SIZE:
            text = g_value_get_string(value);
            // An empty text also means "auto" here, because ParsePacketSize would refuse it and
            // the start would fail.
            options.packetSize = text != nullptr && *text != '\0' ? text : "auto";
            break;
        case PROP_BUFFER_COUNT:
            options.bufferCount = g_value_get_uint(value);
            break;
        case PROP_TIMEOUT:
            options.timeoutMs = g_value_get_uint(value);
            break;
        case PROP_FEATURES:
            text = g_value_get_string(value);
            options.features = text != nullptr ? text : "";
            break;
        case PROP_TIMESTAMP_SOURCE:
            options.cameraTimestamps = g_value_get_enum(value) == PORTIX_TIMESTAMP_CAMERA;
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstPortixSrc* self = GST_PORTIX_SRC(object);
    // Answered before the lock is taken, since CurrentStatistics takes the same lock and would
    // deadlock inside it.
    if (id == PROP_COMPLETED || id == PROP_INCOMPLETE || id == PROP_RESENT) {
        const portixgst::STREAM_STATISTICS statistics = CurrentStatistics(self);
        g_value_set_uint64(value, id == PROP_COMPLETED    ? statistics.completed
                                  : id == PROP_INCOMPLETE ? statistics.incomplete
                                                          : statistics.resent);
        return;
    }
    GST_OBJECT_LOCK(self);
    const portixgst::STREAM_OPTIONS& options = *self->options;
    switch (id) {
        case PROP_CAMERA:
            // The GValue gets its own copy of the text, so it stays valid when the option changes
            // after the unlock.
            g_value_set_string(value, options.camera.c_str());
            break;
        case PROP_BUS:
            g_value_set_string(value, options.bus.c_str());
            break;
        case PROP_PACKET_SIZE:
            g_value_set_string(value, options.packetSize.c_str());
            break;
        case PROP_BUFFER_COUNT:
            g_value_set_uint(value, options.bufferCount);
            break;
        case PROP_TIMEOUT:
            g_value_set_uint(value, options.timeoutMs);
            break;
        case PROP_FEATURES:
            g_value_set_string(value, options.features.c_str());
            break;
        case PROP_TIMESTAMP_SOURCE:
            g_value_set_enum(value, options.cameraTimestamps ? PORTIX_TIMESTAMP_CAMERA
                                                             : PORTIX_TIMESTAMP_PIPELINE);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

// The stream is normally null here because Stop has cleared it; if not, its destructor closes the
// camera. The parent's finalize runs last, as it takes down the base part of the instance.
void Finalize(GObject* object) {
    GstPortixSrc* self = GST_PORTIX_SRC(object);
    delete self->stream;
    delete self->options;
    delete self->lastStatistics;
    delete self->timestamps;
    gst_caps_unref(self->referenceCaps);
    G_OBJECT_CLASS(gst_portix_src_parent_class)->finalize(object);
}

// The argument list is variadic, so each value must have exactly the width its type names; the
// counters are 64-bit to match G_TYPE_UINT64. The caller owns the result.
GstStructure* StatisticsStructure(const portixgst::STREAM_STATISTICS& statistics) {
    return gst_structure_new(
        "portixsrc-statistics", "completed", G_TYPE_UINT64, statistics.completed, "incomplete",
        G_TYPE_UINT64, statistics.incomplete, "resent", G_TYPE_UINT64, statistics.resent, nullptr);
}

// The figures go to the application as an element message when end-of-stream leaves the
// source, whether the source ended the stream (num-buffers) or the application sent it.
GstPadProbeReturn OnSourceEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        GstPortixSrc* self = GST_PORTIX_SRC(data);
        // The message takes over the structure and posting takes over the message, so nothing is
        // left to free.
        gst_element_post_message(
            GST_ELEMENT(self), gst_message_new_element(
                                   GST_OBJECT(self), StatisticsStructure(CurrentStatistics(self))));
    }
    // The probe only watches: OK lets every event travel on, end-of-stream included.
    return GST_PAD_PROBE_OK;
}

// Opens the camera and publishes the stream only once it is fully open. On failure self->stream
// stays null and the unique_ptr cleans up. The acquisition does not start here but in ChangeState.
gboolean Start(GstBaseSrc* base) {
    GstPortixSrc* self = GST_PORTIX_SRC(base);
    GST_OBJECT_LOCK(self);
    // A copy, so that opening the camera, which can take a while, does not hold the object lock
    // against property access.
    const portixgst::STREAM_OPTIONS options = *self->options;
    GST_OBJECT_UNLOCK(self);
    auto stream = std::make_unique<portixgst::CCameraStream>();
    std::string error;
    if (!stream->Open(options, error)) {
        // The inner parentheses are required: the macro takes the message and the debug text each
        // as a parenthesised printf argument list.
        GST_ELEMENT_ERROR(
            self, RESOURCE, OPEN_READ,
            ("Cannot open the camera \"%s\": %s", options.camera.c_str(), error.c_str()),
            (nullptr));
        return FALSE;
    }
    GST_INFO_OBJECT(self, "opened %s (packet size %u, %" G_GUINT64_FORMAT " ticks per second)",
                    stream->CameraName().c_str(), stream->NegotiatedPacketSize(),
                    stream->TickFrequency());
    // With the camera's clock the element stamps each buffer itself; otherwise the base
    // class stamps it with the pipeline clock as it leaves.
    const bool cameraTime = options.cameraTimestamps && stream->TickFrequency() != 0;
    // Set on every start, because the option or the camera may have changed. With camera
    // timestamps chosen but a tick frequency of 0 this passes TRUE, and the base class stamps.
    // Create reads the setting back to decide whether to stamp.
    gst_base_src_set_do_timestamp(base, cameraTime ? FALSE : TRUE);
    GST_OBJECT_LOCK(self);
    // The stream appears together with cleared figures, frame number and clock mapping, so nothing
    // of the previous run mixes with this one.
    self->stream = stream.release();
    *self->lastStatistics = portixgst::STREAM_STATISTICS();
    self->frameNumber = 0;
    *self->timestamps = portixgst::CTimestampMapper();
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean Stop(GstBaseSrc* base) {
    GstPortixSrc* self = GST_PORTIX_SRC(base);
    GST_OBJECT_LOCK(self);
    portixgst::CCameraStream* stream = self->stream;
    GST_OBJECT_UNLOCK(self);
    // There is no stream when none was opened or when it has already been stopped.
    if (stream == nullptr) {
        return TRUE;
    }
    // Closing talks to the camera, so it runs outside the object lock; it also takes the
    // last resend figure before the stream goes.
    stream->Close();
    GST_OBJECT_LOCK(self);
    // Clearing the pointer and saving the final figures under one lock means CurrentStatistics
    // finds either the stream or its last figures, with no gap between them.
    self->stream = nullptr;
    *self->lastStatistics = stream->Statistics();
    GST_OBJECT_UNLOCK(self);
    // Once the pointer is cleared, code that looks it up under the lock can no longer reach the
    // stream, so the delete needs no lock.
    delete stream;
    return TRUE;
}

// Without a stream the answer is the template, which is everything the element could produce. With
// one it is the single format read from the camera at open, so negotiation cannot settle on a
// layout that the frames do not have.
GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter) {
    GstPortixSrc* self = GST_PORTIX_SRC(base);
    GstCaps* caps = nullptr;
    GST_OBJECT_LOCK(self);
    if (self->stream != nullptr) {
        const portixgst::FRAME_FORMAT& format = self->stream->Format();
        caps = portixgst::MakeFrameCaps(format.pixelFormat, format.width, format.height,
                                        format.fpsNumerator, format.fpsDenominator);
    }
    GST_OBJECT_UNLOCK(self);
    if (caps == nullptr) {
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    }
    if (filter != nullptr) {
        // With the filter first and INTERSECT_FIRST, the result keeps the caller's order of
        // preference. It is a new reference, so the unfiltered caps are released; the filter stays
        // the caller's.
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// The base class calls this to get Create out of its wait. It only sets a flag, which Next notices
// after at most about one wait slice of 50 ms and Create turns into FLUSHING. The lock keeps Stop
// from deleting the stream during the call.
gboolean Unlock(GstBaseSrc* base) {
    GstPortixSrc* self = GST_PORTIX_SRC(base);
    GST_OBJECT_LOCK(self);
    if (self->stream != nullptr) {
        self->stream->Interrupt();
    }
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

// The interrupt flag stays set until this call, so a Create in between does not go back to waiting
// for a frame.
gboolean UnlockStop(GstBaseSrc* base) {
    GstPortixSrc* self = GST_PORTIX_SRC(base);
    GST_OBJECT_LOCK(self);
    if (self->stream != nullptr) {
        self->stream->ResetInterrupt();
    }
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

// The buffer's time: its camera timestamp placed on the running time of the pipeline clock.
void StampFromCamera(GstPortixSrc* self, GstBuffer* buffer, uint64_t cameraNs) {
    // Null while the element has no clock; the buffer then keeps its times unset.
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock == nullptr) {
        return;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    // gst_element_get_clock returned a reference of our own, which is dropped as soon as the time
    // is read.
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
    // Both times are unsigned, so a clock reading before the base time would wrap to a huge value
    // and counts as 0 instead. A base of 10 s and a reading of 12.5 s give a running time of 2.5
    // s.
    const uint64_t running = now > base ? now - base : 0;
    GST_BUFFER_PTS(buffer) = self->timestamps->Map(cameraNs, running);
    // Raw frames are not reordered for decoding, so both times are the same.
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
}

// Delivers one frame per call: waits in Next, attaches the camera's time, stamps the buffer if the
// base class will not, numbers it and passes ownership on through out. Any result other than OK
// leaves out unset.
GstFlowReturn Create(GstPushSrc* push, GstBuffer** out) {
    GstPortixSrc* self = GST_PORTIX_SRC(push);
    // The stream is set at start and cleared at stop, which the base class never runs
    // while create does.
    portixgst::CCameraStream* stream = self->stream;
    if (stream == nullptr) {
        return GST_FLOW_FLUSHING;
    }
    std::string error;
    GstBuffer* buffer = nullptr;
    uint64_t cameraNs = 0;
    switch (stream->Next(buffer, cameraNs, error)) {
        case portixgst::EFrameWait::Frame:
            break;
        case portixgst::EFrameWait::Interrupted:
            // Not an error: FLUSHING ends the streaming loop quietly, without a message to the
            // application.
            return GST_FLOW_FLUSHING;
        case portixgst::EFrameWait::Timeout: {
            GST_OBJECT_LOCK(self);
            // Read for the message only, since Next waits by the stream's own copy. The lock is
            // released before the error is posted because posting takes the object lock itself.
            const guint timeout = self->options->timeoutMs;
            GST_OBJECT_UNLOCK(self);
            GST_ELEMENT_ERROR(self, RESOURCE, READ,
                              ("No frame from the camera for %u ms (GC_ERR_TIMEOUT)", timeout),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        case portixgst::EFrameWait::Failed:
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot receive a frame: %s", error.c_str()),
                              (nullptr));
            return GST_FLOW_ERROR;
    }
    if (cameraNs != 0) {
        // The camera's own time stays with the buffer, whichever clock stamps it.
        gst_buffer_add_reference_timestamp_meta(buffer, self->referenceCaps, cameraNs,
                                                GST_CLOCK_TIME_NONE);
        // FALSE means that Start chose the camera's clock. Checking the setting here keeps the
        // base class and this element from both stamping the buffer.
        if (!gst_base_src_get_do_timestamp(GST_BASE_SRC(push))) {
            StampFromCamera(self, buffer, cameraNs);
        }
    }
    // The first buffer of a run covers 0 to 1, the next 1 to 2. Frames that Next drops get no
    // number, so the offsets do not show gaps; the incomplete counter does.
    GST_BUFFER_OFFSET(buffer) = self->frameNumber;
    GST_BUFFER_OFFSET_END(buffer) = self->frameNumber + 1;
    ++self->frameNumber;
    *out = buffer;
    return GST_FLOW_OK;
}

// The acquisition starts on the way to PLAYING, on the thread that changes the state (the
// one that opened the camera), not on the streaming thread: a live source delivers nothing
// before PLAYING anyway, and every thread the transport layer starts then shares the
// opener's network namespace.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    GstPortixSrc* self = GST_PORTIX_SRC(element);
    // Has to happen before the parent handles the transition, because that lets the streaming
    // thread call Create, and Next fails while no acquisition is running.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
        GST_OBJECT_LOCK(self);
        portixgst::CCameraStream* stream = self->stream;
        GST_OBJECT_UNLOCK(self);
        std::string error;
        // Going to PAUSED does not stop the acquisition, so Started is already true when the
        // pipeline returns to PLAYING and the camera is not started again.
        if (stream != nullptr && !stream->Started() && !stream->Start(error)) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                              ("Cannot start the camera: %s", error.c_str()), (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    // Every transition goes on to the parent, which is what leads to Start and Stop being called.
    return GST_ELEMENT_CLASS(gst_portix_src_parent_class)->change_state(element, transition);
}

// G_PARAM_STATIC_STRINGS makes GObject keep the name, nick and blurb pointers without copying, so
// they must be literals. GST_PARAM_MUTABLE_READY only tells tools when a change makes sense;
// GObject does not enforce it.
GParamSpec* TextProperty(const char* name, const char* nick, const char* blurb,
                         const char* defaultValue) {
    return g_param_spec_string(name, nick, blurb, defaultValue,
                               static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                        GST_PARAM_MUTABLE_READY));
}

// Without the writable flag GObject refuses to set these, so SetProperty needs no case for them.
GParamSpec* CountProperty(const char* name, const char* nick, const char* blurb) {
    return g_param_spec_uint64(name, nick, blurb, 0, G_MAXUINT64, 0,
                               static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
}

}  // namespace

// Runs once, before the first instance exists: installs the properties, describes the element and
// its pad, and fills in the virtual functions that the base classes call.
static void gst_portix_src_class_init(GstPortixSrcClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);

    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;

    g_object_class_install_property(
        object, PROP_CAMERA,
        TextProperty("camera", "Camera",
                     "The camera: its device name, IP address, MAC address or index in "
                     "'portix list' (empty: the first camera found)",
                     ""));
    g_object_class_install_property(
        object, PROP_BUS,
        TextProperty("bus", "Bus", "Only look for the camera on this bus (empty: every bus)", ""));
    g_object_class_install_property(
        object, PROP_PACKET_SIZE,
        TextProperty("packet-size", "Packet size",
                     "Stream packet size in bytes (576 to 16384), or \"auto\" for the largest "
                     "size that reaches this host unfragmented, negotiated with the camera",
                     "auto"));
    // The least value, 2, is also the smallest pool that Announce makes. The pool may hold fewer
    // buffers than asked for: 256 payloads of 16 MiB would take 4 GiB, so 128 are announced.
    g_object_class_install_property(
        object, PROP_BUFFER_COUNT,
        g_param_spec_uint("buffer-count", "Buffer count",
                          "Frame buffers announced to the transport layer", 2, 256,
                          kDefaultBufferCount,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_TIMEOUT,
        g_param_spec_uint("timeout", "Timeout",
                          "Milliseconds without a frame after which the element fails", 1,
                          G_MAXUINT, kDefaultTimeoutMs,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_FEATURES,
        TextProperty("features", "Features",
                     "Camera features set at start, in order: \"Width=640,ExposureTime=2000\"",
                     ""));
    g_object_class_install_property(
        object, PROP_TIMESTAMP_SOURCE,
        g_param_spec_enum("timestamp-source", "Timestamp source",
                          "Where buffer timestamps come from: the camera's clock or the pipeline "
                          "clock; either way each buffer carries the camera's time as a "
                          "reference timestamp meta (timestamp/x-gige-vision)",
                          TimestampSourceType(), PORTIX_TIMESTAMP_CAMERA,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_COMPLETED,
        CountProperty("completed", "Completed", "Complete frames received"));
    g_object_class_install_property(
        object, PROP_INCOMPLETE,
        CountProperty("incomplete", "Incomplete",
                      "Frames that arrived incomplete or in another format, and were dropped"));
    g_object_class_install_property(
        object, PROP_RESENT,
        CountProperty("resent", "Resent", "Stream packets requested again from the camera"));

    gst_element_class_set_static_metadata(
        element, "Portix camera source", "Source/Video",
        "Frames of a GigE Vision camera through the Portix transport layer", "Lumenar Suite");
    GstCaps* caps = portixgst::AllFrameCaps();
    // The base source creates its pad from the template named "src", so the name must stay as it
    // is.
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // The pad template holds its own reference to the caps.
    gst_caps_unref(caps);

    element->change_state = ChangeState;
    base->start = Start;
    base->stop = Stop;
    base->get_caps = GetCaps;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    // GstPushSrc implements the base source's create and calls this one for each buffer.
    push->create = Create;

    GST_DEBUG_CATEGORY_INIT(portix_src_debug, "portixsrc", 0, "Portix camera source");
}

// Sets up each new element with its default options and the helpers that last until Finalize. No
// camera is touched before Start.
static void gst_portix_src_init(GstPortixSrc* self) {
    self->options = new portixgst::STREAM_OPTIONS();
    self->options->bufferCount = kDefaultBufferCount;
    self->options->timeoutMs = kDefaultTimeoutMs;
    self->stream = nullptr;
    self->lastStatistics = new portixgst::STREAM_STATISTICS();
    self->frameNumber = 0;
    self->timestamps = new portixgst::CTimestampMapper();
    self->referenceCaps = gst_caps_new_empty_simple("timestamp/x-gige-vision");
    GstBaseSrc* base = GST_BASE_SRC(self);
    // As a live source the element is not expected to deliver a buffer in PAUSED, which lets
    // ChangeState put the acquisition off until PLAYING.
    gst_base_src_set_live(base, TRUE);
    gst_base_src_set_format(base, GST_FORMAT_TIME);
    // Only a first value; Start decides again once it knows the camera's tick frequency.
    gst_base_src_set_do_timestamp(base, TRUE);
    // The element is passed without a reference, since the pad belongs to it and a counted
    // reference back would keep it from ever being finalized.
    gst_pad_add_probe(GST_BASE_SRC_PAD(base), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnSourceEvent,
                      self, nullptr);
}
