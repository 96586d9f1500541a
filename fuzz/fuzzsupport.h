#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets that use Qt.
namespace fuzzsupport {

// Drops every Qt message (the code under test logs each input it refuses)
// and creates the one QCoreApplication of the process. Call it from
// LLVMFuzzerInitialize.
void initQt(int *argc, char ***argv);

// The input as a QByteArray without a copy; valid while libFuzzer's buffer is.
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace fuzzsupport
