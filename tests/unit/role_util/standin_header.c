/* The role utility headers compile as C; the stand-in's list is reachable from C. */
#include "bmp_template.h"
#include "olkd_role_util.h"
#include "olkd_role_util_standin.h"

size_t predefined_count_from_c(void);

size_t predefined_count_from_c(void)
{
    return olkd_role_util_predefined_count();
}
