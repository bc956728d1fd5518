/* Basic types shared by the shell, the role configuration library and the daemon. */
#ifndef TYPES_H
#define TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t uint32;
typedef int32_t int32;

/*
 * The system's 32-bit flag: 0 is false, any other value true. It is spelled
 * olk_bool_t because `bool` is a keyword in C++ (and a macro in C's stdbool.h);
 * it must stay exactly 4 bytes wherever a record holds a flag.
 */
typedef uint32_t olk_bool_t;

/*
 * Every enumeration that travels or sits in a record is 4 bytes. In C++ it gets int32_t
 * as its fixed underlying type, so that every 32-bit value from outside (a daemon's
 * answer, a caller's record) is a valid value of the type, as it is in C:
 *     typedef enum tag_ OLK_ENUM32 { ... } name_t;
 */
#if defined(__cplusplus)
#define OLK_ENUM32 : int32_t
#else
#define OLK_ENUM32
#endif

/* An interface index. */
typedef uint32 if_index_t;

/*
 * Compile-time check of a layout fact, usable at file scope in C99, C11 and C++.
 * `tag` names the check; it must be unique within a header.
 */
#if defined(__cplusplus)
#define OLK_STATIC_ASSERT(cond, tag) static_assert(cond, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OLK_STATIC_ASSERT(cond, tag) _Static_assert(cond, #tag)
#else
#define OLK_STATIC_ASSERT(cond, tag) typedef char olk_static_assert_##tag[(cond) ? 1 : -1]
#endif

/* Size and offset checks of a record field. */
#define OLK_CHECK_SIZE(type, size, tag) OLK_STATIC_ASSERT(sizeof(type) == (size), size_##tag)
#define OLK_CHECK_OFFSET(type, field, offset, tag)                                        \
    OLK_STATIC_ASSERT(offsetof(type, field) == (offset), offset_##tag)

OLK_CHECK_SIZE(olk_bool_t, 4, olk_bool);
OLK_CHECK_SIZE(uint32, 4, uint32);
OLK_CHECK_SIZE(int32, 4, int32);
OLK_CHECK_SIZE(if_index_t, 4, if_index);

#endif /* TYPES_H */
