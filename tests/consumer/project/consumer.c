/* A program that only knows the installed headers and library. */
#include <stdio.h>

#include "qgd.h"

int main(void) {
    qgdstruct v;
    int verdict;
    qgdInitStruct(&v);
    v.Nr = 3;
    v.Nc = 4;
    v.Nl[0] = 5;
    v.CompressMode = 2;
    verdict = qgdVerifyStruct(&v); /* no vertical system, no projection yet */
    printf("atmora %d.%d.%d: size %d, day %d, verify %d\n", ATMORA_VERSION_MAJOR,
           ATMORA_VERSION_MINOR, ATMORA_VERSION_PATCH, qgdSizeofGrid(&v, 0, 0),
           qgdYYDDDtoDays(50001), verdict);
    return 0;
}
