/* The caps fixer of gss as a pure step, for tests: a copy of caps with
 * framerate fps/1 when its first structure has no positive frame rate,
 * else NULL (the caps pass unchanged). The caller owns the copy. */
#ifndef VOXHARBOR_CLIENT_SCREEN_GSS_PROBES_H
#define VOXHARBOR_CLIENT_SCREEN_GSS_PROBES_H

#include <gst/gst.h>

#ifdef __cplusplus
extern "C" {
#endif

GstCaps* gss_fix_caps(const GstCaps* caps, int fps);

#ifdef __cplusplus
}
#endif

#endif
