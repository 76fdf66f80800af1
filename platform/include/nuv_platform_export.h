/* Symbol visibility for the platform stand-in libraries. */
#ifndef NUV_PLATFORM_EXPORT_H
#define NUV_PLATFORM_EXPORT_H
#define NUV_PLATFORM_API __attribute__((visibility("default")))
#endif
