/*
 * Forwards set, get and reset requests to libopus's variadic control calls, passing integers as
 * opus_int32 or a pointer to one.
 */
#include "client/audio/opus/ctl_shim.h"

int vh_enc_set(OpusEncoder* st, int request, int value) {
  return opus_encoder_ctl(st, request, (opus_int32)value);
}

int vh_dec_set(OpusDecoder* st, int request, int value) {
  return opus_decoder_ctl(st, request, (opus_int32)value);
}

vh_ctl_result vh_enc_get(OpusEncoder* st, int request) {
  /* Starts at 0 so that value is defined even if the request fails without writing it. */
  opus_int32 v = 0;
  vh_ctl_result r;
  r.code = opus_encoder_ctl(st, request, &v);
  r.value = (int)v;
  return r;
}

vh_ctl_result vh_dec_get(OpusDecoder* st, int request) {
  opus_int32 v = 0;
  vh_ctl_result r;
  r.code = opus_decoder_ctl(st, request, &v);
  r.value = (int)v;
  return r;
}

int vh_enc_reset(OpusEncoder* st) { return opus_encoder_ctl(st, OPUS_RESET_STATE); }

int vh_dec_reset(OpusDecoder* st) { return opus_decoder_ctl(st, OPUS_RESET_STATE); }
