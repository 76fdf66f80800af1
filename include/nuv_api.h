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


/* A compile-time check usable in C99 headers (a negative array size fails). */
#define NUV_STATIC_ASSERT(cond, name) typedef char nuv_static_assert_##name[(cond) ? 1 : -1]

#endif /* NUV_API_H */
