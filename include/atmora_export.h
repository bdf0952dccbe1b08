/*
 * The export macro of libatmora's public headers, on its own so that each
 * header can use it without including the others.
 */
#ifndef ATMORA_EXPORT_H
#define ATMORA_EXPORT_H

#if defined(ATMORA_BUILDING_LIBRARY)
#define ATMORA_API __attribute__((visibility("default")))
#else
#define ATMORA_API
#endif

#endif /* ATMORA_EXPORT_H */
