/*
 * A header of the caller's own with a generic name, on the caller's include path ahead
 * of the library's. The caller's "types.h" must find this one, and the library's
 * headers their own: were they to pick up this one, uint32 and the rest would be
 * missing and the caller would not compile.
 */
#ifndef CALLER_TYPES_H
#define CALLER_TYPES_H

typedef struct caller_terminal_ {
    const char *user;
    const char *session;
} caller_terminal_t;

#endif /* CALLER_TYPES_H */
