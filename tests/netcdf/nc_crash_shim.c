/* Preloaded into the tool: opening or creating a netCDF file whose name holds
   "crash" ends the process as a memory error inside the netCDF library would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

typedef int (*open_fn)(const char *, int, int *);

static int pass_on(const char *name, const char *path, int mode, int *ncid) {
    if (strstr(path, "crash") != NULL) abort();
    open_fn real = (open_fn)dlsym(RTLD_NEXT, name);
    return real(path, mode, ncid);
}

int nc_open(const char *path, int mode, int *ncid) {
    return pass_on("nc_open", path, mode, ncid);
}

int nc_create(const char *path, int mode, int *ncid) {
    return pass_on("nc_create", path, mode, ncid);
}
