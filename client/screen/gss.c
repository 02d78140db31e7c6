/* gss: GStreamer behind a small C interface (see gss.h). */
#include "client/screen/gss.h"

#include <dlfcn.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdio.h>
#include <string.h>

#include "client/screen/gss_probes.h"

/* One pipeline and its limiter state. It owns a reference on each GStreamer object here, while the
   probes and the sample callback keep a bare pointer to it, so it has to outlive the streaming
   threads. */
struct gss_stream {
  GstElement* pipeline;
  GstElement* enc;
  GstElement* sink;
  GstBus* bus;
  uintptr_t handle;
  gint32 keyCount;
  gint32 fps;
  gint64 next;
  gint32 started;
};

static void put_text(char* buf, int len, const char* text) {
  if (buf == NULL || len <= 0) return;
  g_strlcpy(buf, text ? text : "", (gsize)len);
}

int gss_init(char* err, int errlen) {
  GError* e = NULL;
  if (gst_init_check(NULL, NULL, &e)) return 0;
  if (e != NULL) {
    put_text(err, errlen, e->message ? e->message : "unknown error");
    g_error_free(e);
  } else {
    put_text(err, errlen, "gst_init failed");
  }
  return -1;
}

/* Consults the plugin registry without creating the element, so 1 does not prove that the element
   can start. */
int gss_have(const char* factory) {
  GstElementFactory* f = gst_element_factory_find(factory);
  if (f == NULL) return 0;
  gst_object_unref(f);
  return 1;
}

/* ---- rate limiter and caps fixer ---- */

int gss_rate_admit(gint64* next, gint32* started, int fps, guint64 ts) {
  if (fps <= 0) return 1;
  const gint64 interval = (gint64)(1000000000LL / fps);
  const gint64 t = (gint64)ts;
  /* Restart the schedule on the first frame, when ts is more than one interval past next, or when
     it is more than two before it. Without this, a pause would be followed by a burst of frames
     catching up. */
  if (!*started || t > *next + interval || t < *next - 2 * interval) {
    *next = t;
    *started = 1;
  }
  /* Half an interval of tolerance absorbs jitter. At 10 fps the interval is 100 ms: a frame at 0
     is admitted and next becomes 100, one at 40 is dropped (100 > 90), one at 60 passes (100 <=
     110) and next becomes 200. Stepping next by the interval, not from ts, keeps early frames from
     raising the average rate. */
  if (*next > t + interval / 2) return 0;
  *next += interval;
  return 1;
}

static GstPadProbeReturn gss_rate_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  gss_stream* s = data;
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buf == NULL || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  if (gss_rate_admit(&s->next, &s->started, s->fps, GST_BUFFER_PTS(buf))) return GST_PAD_PROBE_OK;
  return GST_PAD_PROBE_DROP;
}

/* Returns NULL when there is nothing to change, else a new copy that the caller must unref. A
   missing rate or 0/1, GStreamer's variable rate, becomes fps/1: with fps 30, 0/1 turns into 30/1
   while 60/1 is left alone. */
GstCaps* gss_fix_caps(const GstCaps* caps, int fps) {
  if (caps == NULL || gst_caps_is_empty(caps)) return NULL;
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  gint num = 0, den = 0;
  if (gst_structure_get_fraction(st, "framerate", &num, &den) && num > 0 && den > 0) return NULL;
  GstCaps* fixed = gst_caps_copy(caps);
  gst_caps_set_simple(fixed, "framerate", GST_TYPE_FRACTION, fps, 1, NULL);
  return fixed;
}

static GstPadProbeReturn gss_caps_probe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  gss_stream* s = data;
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (ev == NULL || GST_EVENT_TYPE(ev) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = NULL;
  gst_event_parse_caps(ev, &caps);
  GstCaps* fixed = gss_fix_caps(caps, s->fps);
  if (fixed == NULL) return GST_PAD_PROBE_OK;
  GstEvent* repl = gst_event_new_caps(fixed);
  gst_caps_unref(fixed);
  /* caps is borrowed from ev, so ev may go only after the copy is made. The probe swaps the event
     in info and so must release the old one itself. */
  gst_event_unref(ev);
  GST_PAD_PROBE_INFO_DATA(info) = repl;
  return GST_PAD_PROBE_OK;
}

static void add_probe(GstElement* pipeline, const char* element, GstPadProbeType type,
                      GstPadProbeCallback cb, gss_stream* s) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
  if (e == NULL) return;
  GstPad* pad = gst_element_get_static_pad(e, "sink");
  if (pad != NULL) {
    gst_pad_add_probe(pad, type, cb, s, NULL);
    gst_object_unref(pad);
  }
  gst_object_unref(e);
}

/* ---- samples ---- */

static GstFlowReturn gss_on_sample(GstAppSink* sink, gpointer data) {
  gss_stream* s = data;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == NULL) return GST_FLOW_OK;
  gint w = 0, h = 0;
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps != NULL && !gst_caps_is_empty(caps)) {
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    if (!gst_structure_get_int(st, "width", &w)) w = 0;
    if (!gst_structure_get_int(st, "height", &h)) h = 0;
  }
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buf != NULL && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    /* The length is passed as int32_t, so empty or larger buffers are not delivered. The mapped
       bytes are valid only until the unmap below, so gssDeliver must copy what it keeps. */
    if (map.size >= 1 && map.size <= 2147483646u) {
      gssDeliver(s->handle, map.data, (int32_t)map.size, GST_BUFFER_PTS(buf), w, h);
    }
    gst_buffer_unmap(buf, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

/* ---- pipeline ---- */

gss_stream* gss_new(const char* desc, uintptr_t handle, int fps, char* err, int errlen) {
  put_text(err, errlen, "");
  GError* e = NULL;
  GstElement* pipeline = gst_parse_launch(desc, &e);
  if (pipeline == NULL) {
    if (e != NULL) {
      put_text(err, errlen, e->message ? e->message : "unknown error");
      g_error_free(e);
    } else {
      put_text(err, errlen, "could not create the pipeline");
    }
    return NULL;
  }
  /* gst_parse_launch can return a pipeline and an error together. Only an unknown property is
     tolerated; its text stays in err, so err may be filled although a stream is returned. */
  if (e != NULL) {
    const gboolean warning = g_error_matches(e, GST_PARSE_ERROR, GST_PARSE_ERROR_NO_SUCH_PROPERTY);
    put_text(err, errlen, e->message ? e->message : "unknown error");
    g_error_free(e);
    if (!warning) {
      gst_object_unref(pipeline);
      return NULL;
    }
  }
  if (!GST_IS_BIN(pipeline)) {
    put_text(err, errlen, "pipeline description is not a bin");
    gst_object_unref(pipeline);
    return NULL;
  }
  GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (enc == NULL || sink == NULL || !GST_IS_APP_SINK(sink)) {
    put_text(err, errlen, "pipeline lacks enc or sink");
    if (enc) gst_object_unref(enc);
    if (sink) gst_object_unref(sink);
    gst_object_unref(pipeline);
    return NULL;
  }
  gss_stream* s = g_new0(gss_stream, 1);
  s->pipeline = pipeline;
  s->enc = enc;
  s->sink = sink;
  s->bus = gst_element_get_bus(pipeline);
  s->handle = handle;
  s->fps = fps;
  /* Surplus frames are dropped at the sink pad of conv, before that element works on them; the
     frame rate is declared at the sink pad of enc. */
  if (fps > 0) {
    add_probe(pipeline, "conv", GST_PAD_PROBE_TYPE_BUFFER, gss_rate_probe, s);
    add_probe(pipeline, "enc", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, gss_caps_probe, s);
  }
  GstAppSinkCallbacks cbs;
  memset(&cbs, 0, sizeof cbs);
  cbs.new_sample = gss_on_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, s, NULL);
  return s;
}

int gss_set_prop(gss_stream* s, const char* name, const char* value) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(s->enc), name);
  if (spec == NULL || !(spec->flags & G_PARAM_WRITABLE) ||
      (spec->flags & G_PARAM_CONSTRUCT_ONLY)) {
    return GSS_PROP_UNKNOWN;
  }
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_PARAM_SPEC_VALUE_TYPE(spec));
  if (!gst_value_deserialize_with_pspec(&v, value, spec)) {
    g_value_unset(&v);
    return GSS_PROP_BAD_VALUE;
  }
  /* Validation forces the value into the property's range, so a number above the maximum is
     lowered to it and still reported as GSS_PROP_SET. */
  g_param_value_validate(spec, &v);
  g_object_set_property(G_OBJECT(s->enc), name, &v);
  g_value_unset(&v);
  return GSS_PROP_SET;
}

/* message_text formats an error or warning: "element: message (debug)". */
static void message_text(GstMessage* msg, const char* fallback, char* buf, int len) {
  GError* e = NULL;
  gchar* dbg = NULL;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(msg, &e, &dbg);
  } else {
    gst_message_parse_warning(msg, &e, &dbg);
  }
  const char* src = GST_MESSAGE_SRC(msg) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)) : NULL;
  if (buf != NULL && len > 0) {
    g_snprintf(buf, (gulong)len, "%s: %s (%s)", src ? src : "pipeline",
               e && e->message ? e->message : fallback, dbg ? dbg : "");
  }
  if (e) g_error_free(e);
  g_free(dbg);
}

int gss_play(gss_stream* s, char* err, int errlen) {
  /* An asynchronous state change also counts as success here; errors that come later are reported
     by gss_wait. After -1 the stream still has to be released with gss_free. */
  if (gst_element_set_state(s->pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) return 0;
  char local[768];
  GstMessage* msg = gst_bus_pop_filtered(s->bus, GST_MESSAGE_ERROR);
  if (msg != NULL) {
    message_text(msg, "error", local, sizeof local);
    gst_message_unref(msg);
  } else {
    g_strlcpy(local, "the pipeline did not start", sizeof local);
  }
  put_text(err, errlen, local);
  return -1;
}

int gss_wait(gss_stream* s, char* buf, int buflen) {
  put_text(buf, buflen, "");
  /* Blocks without a time limit. The application message is in the filter so that gss_wake can end
     the wait, which then yields GSS_OTHER. Warnings return as well, so a caller has to loop to see
     the end. */
  GstMessage* msg = gst_bus_timed_pop_filtered(
      s->bus, GST_CLOCK_TIME_NONE,
      GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_APPLICATION);
  if (msg == NULL) return GSS_OTHER;
  int rc = GSS_OTHER;
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
      rc = GSS_EOS;
      break;
    case GST_MESSAGE_ERROR:
      message_text(msg, "?", buf, buflen);
      rc = GSS_ERROR;
      break;
    case GST_MESSAGE_WARNING:
      message_text(msg, "?", buf, buflen);
      rc = GSS_WARNING;
      break;
    default:
      break;
  }
  gst_message_unref(msg);
  return rc;
}

void gss_wake(gss_stream* s) {
  GstStructure* st = gst_structure_new_empty("voxharbor-wake");
  gst_bus_post(s->bus, gst_message_new_application(NULL, st));
}

void gss_force_key(gss_stream* s) {
  s->keyCount++;
  GstStructure* st = gst_structure_new("GstForceKeyUnit", "running-time", G_TYPE_UINT64,
                                       GST_CLOCK_TIME_NONE, "all-headers", G_TYPE_BOOLEAN, TRUE,
                                       "count", G_TYPE_UINT, (guint)s->keyCount, NULL);
  /* Sent at the sink, the event travels upstream to reach the encoder. With no running time set,
     it asks for a key frame as soon as possible. */
  gst_element_send_event(s->sink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, st));
}

void gss_free(gss_stream* s) {
  if (s == NULL) return;
  /* Going to NULL stops the streaming threads, so no probe or sample callback can still use s when
     it is freed. For that reason this must not run on a streaming thread, such as inside
     gssDeliver, nor while another thread is in gss_wait. */
  gst_element_set_state(s->pipeline, GST_STATE_NULL);
  gst_object_unref(s->bus);
  gst_object_unref(s->enc);
  gst_object_unref(s->sink);
  gst_object_unref(s->pipeline);
  g_free(s);
}

/* ---- X11 error guard ----
 * Xlib calls the error handler on whichever thread hit the error; the
 * handler reads the slots under the same mutex that guard and unguard
 * take, and never calls Xlib itself while holding it. */

typedef struct {
  /* Field order and types have to match Xlib's XErrorEvent, because Xlib hands the handler a
     pointer to one. */
  int type;
  void* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
} gss_xerror;

typedef int (*gss_xhandler)(void*, gss_xerror*);
typedef gss_xhandler (*gss_xset_handler)(gss_xhandler);

typedef struct {
  /* 0 marks a free slot; display stays NULL until an error names xid. */
  unsigned long xid;
  void* display;
} gss_slot;

static GMutex x11_mu;
static gss_slot x11_slots[GSS_X11_SLOTS];
static gss_xhandler x11_prev;
static int x11_installed;

static int gss_x11_handler(void* display, gss_xerror* ev) {
  int ignore = 0;
  g_mutex_lock(&x11_mu);
  for (int i = 0; i < GSS_X11_SLOTS && !ignore; i++) {
    if (x11_slots[i].xid == 0) continue;
    /* An error naming a guarded id teaches the slot its connection; from then on errors on that
       connection are swallowed whatever resource they name. */
    if (ev->resourceid == x11_slots[i].xid) {
      x11_slots[i].display = display;
      ignore = 1;
    } else if (x11_slots[i].display != NULL && x11_slots[i].display == display) {
      ignore = 1;
    }
  }
  /* Copied so that prev runs outside the lock and may itself guard or unguard without a deadlock. */
  gss_xhandler prev = x11_prev;
  g_mutex_unlock(&x11_mu);
  if (ignore || prev == NULL) return 0;
  return prev(display, ev);
}

/* Returns 0 once a slot is held, or -1 if the handler cannot be installed or no slot is free. xid
   must not be 0, which would leave the slot marked free. Guarding the same xid twice takes two
   slots and needs two unguards. */
int gss_x11_guard(unsigned long xid) {
  g_mutex_lock(&x11_mu);
  if (!x11_installed) {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    gss_xset_handler set = lib ? (gss_xset_handler)dlsym(lib, "XSetErrorHandler") : NULL;
    if (set == NULL) {
      g_mutex_unlock(&x11_mu);
      return -1;
    }
    /* An error raised on another thread right after this call waits in the handler for x11_mu, so
       it finds x11_prev already set. */
    gss_xhandler old = set(gss_x11_handler);
    /* Keeping this same handler as the previous one would make it call itself without end. */
    x11_prev = old == gss_x11_handler ? NULL : old;
    x11_installed = 1;
  }
  for (int i = 0; i < GSS_X11_SLOTS; i++) {
    if (x11_slots[i].xid == 0) {
      x11_slots[i].xid = xid;
      x11_slots[i].display = NULL;
      g_mutex_unlock(&x11_mu);
      return 0;
    }
  }
  g_mutex_unlock(&x11_mu);
  return -1;
}

/* Frees one slot at most. The handler stays installed and passes later unguarded errors to
   x11_prev. */
void gss_x11_unguard(unsigned long xid) {
  g_mutex_lock(&x11_mu);
  for (int i = 0; i < GSS_X11_SLOTS; i++) {
    if (x11_slots[i].xid == xid) {
      x11_slots[i].xid = 0;
      x11_slots[i].display = NULL;
      break;
    }
  }
  g_mutex_unlock(&x11_mu);
}
