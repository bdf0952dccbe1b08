// State and entry points of the Java bridge. Private on purpose: a global
// named `v` must reach only the code that asks for it, never every caller of
// the public headers.
#pragma once

#include <jni.h>

#include "qgd.h"

// The globals are part of the library's interface (listed in atmora.map),
// though no public header declares them.
#define ATMORA_BRIDGE_EXPORT __attribute__((visibility("default")))

extern "C" {

// The one record the Java side opens files into; all zero until the first
// open, so AccessMode 0 means no file of ours is open yet.
ATMORA_BRIDGE_EXPORT extern qgdstruct v;

// Nl[0] of the file that the last successful qgd_open reported.
ATMORA_BRIDGE_EXPORT extern int maxNl;

// AtmoraForm.qgd_open(byte[] name, int name_length, int[] sizes, byte[] varnames,
// float[] times). The receiver is ignored, so the Java method may be static or not.
JNIEXPORT void JNICALL Java_orvex_data_atmora_AtmoraForm_qgd_1open(
    JNIEnv *env, jclass receiver, jbyteArray name, jint name_length, jintArray sizes,
    jbyteArray varnames, jfloatArray times);

// AtmoraForm.qgd_read(int time, int var, float[] ranges, float[] data).
JNIEXPORT void JNICALL Java_orvex_data_atmora_AtmoraForm_qgd_1read(JNIEnv *env, jclass receiver,
                                                                   jint time, jint var,
                                                                   jfloatArray ranges,
                                                                   jfloatArray data);
}
