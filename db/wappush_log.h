// Log-file lines of the WAP push functions: "nuv_wms.log", source "libnuv_wms_db",
// the source line of the call, level 2. Their result is never examined.
#ifndef NUVWMS_DB_WAPPUSH_LOG_H
#define NUVWMS_DB_WAPPUSH_LOG_H

#include "nuv_log_append.h"

#define NUV_WAPPUSH_LOG(...) nuv_log_append("nuv_wms.log", "libnuv_wms_db", __LINE__, 2, __VA_ARGS__)

#endif
