#pragma once

#include <QtGlobal>

// The launcher links the shared library; the installer plug-in compiles the
// same sources into itself (LIBBEACON_STATIC).
#if defined(LIBBEACON_STATIC)
#define LIBBEACON_EXPORT
#elif defined(LIBBEACON_LIBRARY)
#define LIBBEACON_EXPORT Q_DECL_EXPORT
#else
#define LIBBEACON_EXPORT Q_DECL_IMPORT
#endif
