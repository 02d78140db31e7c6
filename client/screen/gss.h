/* gss: the small C layer through which screen capture drives GStreamer.
 *
 *   char err[1024];
 *   if (gss_init(err, sizeof err) != 0) ...;
 *   gss_stream* s = gss_new(desc, handle, 0, err, sizeof err);  // err may hold a warning
 *   gss_set_prop(s, "bitrate", "8000");
 *   if (gss_play(s, err, sizeof err) != 0) { gss_free(s); ... }
 *   while (gss_wait(s, err, sizeof err) == GSS_WARNING) ...;       // one task only
 *   gss_free(s);
 *
 * Every encoded buffer of the pipeline's app sink "sink" goes to
 * gssDeliver(handle, ...), which the stream driver defines. Error texts
 * are written truncated into the caller's buffer; nothing is written when
 * the buffer is NULL or its size is not positive. */
#ifndef VOXHARBOR_CLIENT_SCREEN_GSS_H
#define VOXHARBOR_CLIENT_SCREEN_GSS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gss_stream gss_stream;

/* Results of gss_wait. */
enum { GSS_EOS = 1, GSS_ERROR = 2, GSS_OTHER = 3, GSS_WARNING = 4 };

/* Results of gss_set_prop. */
enum { GSS_PROP_SET = 0, GSS_PROP_UNKNOWN = 1, GSS_PROP_BAD_VALUE = 2 };

/* The number of X11 windows that can be guarded at once. */
enum { GSS_X11_SLOTS = 32 };

int gss_init(char* err, int errlen);
int gss_have(const char* factory);
/* fps > 0 adds the rate limiter (before "conv") and the caps fixer
 * (before "enc"). On success err may hold a no-such-property warning. */
gss_stream* gss_new(const char* desc, uintptr_t handle, int fps, char* err, int errlen);
int gss_set_prop(gss_stream* s, const char* name, const char* value);
int gss_play(gss_stream* s, char* err, int errlen);
int gss_wait(gss_stream* s, char* buf, int buflen);
void gss_wake(gss_stream* s);
void gss_force_key(gss_stream* s);
void gss_free(gss_stream* s);

/* The process-wide X11 error guard for captured windows. */
int gss_x11_guard(unsigned long xid);
void gss_x11_unguard(unsigned long xid);

/* Pure steps of the probes, exposed for tests.
 * gss_rate_admit: 1 when a buffer at ts (ns) passes a limiter at fps with
 * the state *next and *started, else 0. */
int gss_rate_admit(int64_t* next, int32_t* started, int fps, uint64_t ts);

/* Defined by the stream driver: one encoded buffer (pts all ones when
 * unknown; width and height 0 when unknown). */
void gssDeliver(uintptr_t handle, const uint8_t* data, int32_t size, uint64_t pts, int32_t width,
                int32_t height);

#ifdef __cplusplus
}
#endif

#endif
