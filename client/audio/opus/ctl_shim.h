// Fixed-signature wrappers around libopus's variadic control calls, so that
// the binding passes exactly one int (or int pointer) per request.
#pragma once

#include <opus/opus.h>

#ifdef __cplusplus
extern "C" {
#endif

// vh_enc_set / vh_dec_set: the control call with one integer argument;
// returns the library's result code.
int vh_enc_set(OpusEncoder* st, int request, int value);
int vh_dec_set(OpusDecoder* st, int request, int value);

// vh_enc_get / vh_dec_get: the control call with a pointer to an integer
// that receives the value.
typedef struct vh_ctl_result {
  int code;
  int value;
} vh_ctl_result;
vh_ctl_result vh_enc_get(OpusEncoder* st, int request);
vh_ctl_result vh_dec_get(OpusDecoder* st, int request);

// vh_enc_reset / vh_dec_reset: the state reset request (4028).
int vh_enc_reset(OpusEncoder* st);
int vh_dec_reset(OpusDecoder* st);

#ifdef __cplusplus
}
#endif
