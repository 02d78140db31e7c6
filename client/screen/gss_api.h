// GssAPI: the gss shim as a table of functions, so that the stream driver
// can run over a fake shim in unit tests (the fake then calls gssDeliver
// and answers gss_wait itself).
//
//   auto s = screen::NewGstStream(desc, props, 0, log, enc, info);          // the real shim
//   auto s = screen::NewGstStream(desc, props, 0, log, enc, info, &fake);   // a test's table
#pragma once

#include <cstdint>

#include "client/screen/gss.h"

namespace voxharbor::screen {

struct GssAPI {
  int (*init)(char* err, int errlen);
  int (*have)(const char* factory);
  gss_stream* (*make)(const char* desc, uintptr_t handle, int fps, char* err, int errlen);
  int (*set_prop)(gss_stream* s, const char* name, const char* value);
  int (*play)(gss_stream* s, char* err, int errlen);
  int (*wait)(gss_stream* s, char* buf, int buflen);
  void (*wake)(gss_stream* s);
  void (*force_key)(gss_stream* s);
  void (*free)(gss_stream* s);
  int (*x11_guard)(unsigned long xid);
  void (*x11_unguard)(unsigned long xid);
};

// RealGss: the table of the real shim.
const GssAPI& RealGss();

}  // namespace voxharbor::screen
