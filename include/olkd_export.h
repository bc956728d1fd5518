/*
 * OLKD_EXPORT marks, in its header, each function that one of the shared libraries
 * exports: the operations of libolkd_cmi (olkd_cmi_intf.h), the platform calls that the
 * stand-ins and the testkit define (cmi.h, olkd_role_util.h, bmp_template.h), and the
 * stand-ins' and the testkit's own calls. Every library is built with hidden
 * visibility, so a function without the mark stays inside its library; the tests of
 * each library's dynamic symbol table hold it to its list in cmake/OlkdExports.cmake.
 *
 * In a caller's program, and in a library that only calls the function, the mark
 * changes nothing.
 */
#ifndef OLKD_EXPORT_H
#define OLKD_EXPORT_H

#if defined(__GNUC__)
#define OLKD_EXPORT __attribute__((visibility("default")))
#else
#define OLKD_EXPORT
#endif

#endif /* OLKD_EXPORT_H */
