/* Prints the size and every field offset of qgdstruct as the C compiler lays
   it out, one "name offset" line each, for the test of the ctypes copy. */
#include <stddef.h>
#include <stdio.h>

#include "qgd.h"

#define FIELD(f) printf("%s %zu\n", #f, offsetof(qgdstruct, f))

int main(void) {
    printf("size %zu\n", sizeof(qgdstruct));
    FIELD(NumTimes); FIELD(NumVars); FIELD(Nr); FIELD(Nc); FIELD(Nl); FIELD(LowLev);
    FIELD(VarName); FIELD(Units); FIELD(TimeStamp); FIELD(DateStamp); FIELD(MinVal);
    FIELD(MaxVal); FIELD(QuarvoFile); FIELD(QuarvoGrid); FIELD(VerticalSystem);
    FIELD(VertArgs); FIELD(Projection); FIELD(ProjArgs); FIELD(CompressMode);
    FIELD(FileVersion); FIELD(FileFormat); FIELD(FileHandle); FIELD(AccessMode);
    FIELD(FilePos); FIELD(GridAreaStart); FIELD(GridBytes); FIELD(StepBytes);
    return 0;
}
