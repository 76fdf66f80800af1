/* libnuvwms: symbol visibility of the exported interface (included by every header). */
#ifndef NUV_API_H
#define NUV_API_H

#if defined(__GNUC__) || defined(__clang__)
#define NUV_API __attribute__((visibility("default")))
#else
#define NUV_API
#endif

#ifdef __cplusplus
#define NUV_NOEXCEPT noexcept
#else
#define NUV_NOEXCEPT
#endif

#endif /* NUV_API_H */
